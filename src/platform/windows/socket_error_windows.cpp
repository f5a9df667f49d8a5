#include "platform/socket_error.h"

#include "platform/windows/win32_util.h"

#include <winsock2.h>

namespace tarn::platform {

// Winsock's codes are Win32 error codes: the system has a message for each.
std::error_code last_socket_error() {
  return win32::error(static_cast<DWORD>(::WSAGetLastError()));
}

} // namespace tarn::platform
