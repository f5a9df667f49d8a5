// The listening socket of the program's local server, and why a socket call failed.
#pragma once

#include <cstdint>
#include <system_error>

namespace tarn::platform {

// The error of the last socket call of this thread that failed: errno on Linux, Winsock's own
// error on Windows, where socket calls do not set errno.
std::error_code last_socket_error();

// Marks a socket, before it is bound, so that no other socket may bind its port while it is
// open: a second program on the same port would otherwise receive some of the first one's
// requests. Linux allows that with SO_REUSEPORT and Windows with SO_REUSEADDR, which the HTTP
// library sets by default; here Linux gets SO_REUSEADDR alone (a port left in TIME_WAIT may be
// taken again) and Windows SO_EXCLUSIVEADDRUSE.
void claim_port_exclusively(std::uintptr_t socket);

} // namespace tarn::platform
