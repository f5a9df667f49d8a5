#include "platform/unique_handle.h"

#include <windows.h>

namespace tarn::platform {

bool UniqueHandle::is_open() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

void UniqueHandle::reset(void *handle) {
  if (is_open()) {
    ::CloseHandle(handle_);
  }
  handle_ = handle;
}

} // namespace tarn::platform
