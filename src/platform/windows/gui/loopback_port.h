// The window's server socket on Windows.
#pragma once

#include <cstdint>

namespace tarn::platform {

// Marks a socket, before it is bound, so that no other socket may bind its port while it is
// open. Windows lets a socket with SO_REUSEADDR bind a port another one listens on; a second
// program on the window's fixed port would then receive some of the first one's requests.
void claim_port_exclusively(std::uintptr_t socket);

} // namespace tarn::platform
