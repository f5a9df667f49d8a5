// SHA-256 from the system's own cryptography: OpenSSL's libcrypto on Linux, loaded by the first
// digest rather than with the program (like libzip, it would cost every start), and BCrypt on
// Windows. Either can fail (a library missing, a provider refused), and a caller must then fail
// too: a digest is never made up.
#pragma once

#include "platform/message.h"
#include "platform/result.h"

#include <memory>
#include <string>
#include <string_view>

namespace tarn::platform {

inline constexpr Message kDigestFailed{"无法计算 SHA-256 摘要：{}",
                                       "cannot compute a SHA-256 digest: {}"};

// One digest, fed in as many pieces as the caller likes. Move-only.
class Sha256 {
public:
  // Fails (kDigestFailed, with the system's reason) when the system cannot hash.
  static Result<Sha256> start();

  Status add(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits. Ends the hashing: nothing may be added
  // after, and a second call fails.
  Result<std::string> hex_digest();

  // What the system's back end keeps between the calls (platform/linux/sha256_linux.cpp,
  // platform/windows/sha256_windows.cpp).
  struct State;
  struct StateDeleter {
    void operator()(State *state) const;
  };

private:
  explicit Sha256(std::unique_ptr<State, StateDeleter> state) : state_(std::move(state)) {}
  std::unique_ptr<State, StateDeleter> state_;
};

// The digest of bytes, in one call.
Result<std::string> sha256_hex(std::string_view bytes);

// For tests: while one lives, every digest started fails with `reason`, as when the system's
// library cannot be loaded. Production code never makes one.
class ScopedDigestFailure {
public:
  explicit ScopedDigestFailure(std::string reason);
  ~ScopedDigestFailure();
  ScopedDigestFailure(const ScopedDigestFailure &) = delete;
  ScopedDigestFailure &operator=(const ScopedDigestFailure &) = delete;
};

} // namespace tarn::platform
