// Why a socket call failed: errno on Linux, Winsock's own error on Windows, where errno is not
// set by socket calls.
#pragma once

#include <system_error>

namespace tarn::platform {

// The error of the last socket call of this thread that failed.
std::error_code last_socket_error();

} // namespace tarn::platform
