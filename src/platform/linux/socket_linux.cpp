#include "platform/socket.h"

#include <cerrno>
#include <sys/socket.h>

namespace tarn::platform {

std::error_code last_socket_error() { return {errno, std::generic_category()}; }

void claim_port_exclusively(std::uintptr_t socket) {
  int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

} // namespace tarn::platform
