#include "platform/socket.h"

#include "platform/windows/win32_util.h"

#include <winsock2.h>

namespace tarn::platform {

// Winsock's codes are Win32 error codes: the system has a message for each.
std::error_code last_socket_error() {
  return win32::error(static_cast<DWORD>(::WSAGetLastError()));
}

void claim_port_exclusively(std::uintptr_t socket) {
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char *>(&yes), sizeof(yes));
}

} // namespace tarn::platform
