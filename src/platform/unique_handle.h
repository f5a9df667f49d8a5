// Ownership of an open Windows handle, spelled without <windows.h> so that plain headers can
// hold one (a HANDLE is a void *).
#pragma once

namespace tarn::platform {

// A handle closed on destruction; empty when it holds none. Null and INVALID_HANDLE_VALUE both
// mean none, since the Win32 calls answer either on failure. Move-only.
class UniqueHandle {
public:
  UniqueHandle() = default;
  explicit UniqueHandle(void *handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle &&other) noexcept : handle_(other.release()) {}
  UniqueHandle &operator=(UniqueHandle &&other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle &) = delete;
  UniqueHandle &operator=(const UniqueHandle &) = delete;
  ~UniqueHandle() { reset(); }

  bool is_open() const;
  void *get() const { return handle_; }
  // Gives the handle up without closing it.
  void *release() {
    void *handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  // Closes the handle held, if any, and holds handle instead.
  void reset(void *handle = nullptr);

private:
  void *handle_ = nullptr;
};

} // namespace tarn::platform
