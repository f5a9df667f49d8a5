#include "platform/windows/gui/loopback_port.h"

#include <winsock2.h>

namespace tarn::platform {

void claim_port_exclusively(std::uintptr_t socket) {
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char *>(&yes), sizeof(yes));
}

} // namespace tarn::platform
