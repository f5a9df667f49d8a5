#include "platform/program_start.h"

#include <cstdlib>

namespace tarn::platform {

std::vector<std::string> program_arguments(int argc, char **argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// Linux passes bytes through and its terminals read UTF-8 already.
StandardStreams::StandardStreams() = default;
StandardStreams::~StandardStreams() = default;

bool has_desktop() {
  auto set = [](const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

} // namespace tarn::platform
