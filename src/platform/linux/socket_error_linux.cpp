#include "platform/socket_error.h"

#include <cerrno>

namespace tarn::platform {

std::error_code last_socket_error() { return {errno, std::generic_category()}; }

} // namespace tarn::platform
