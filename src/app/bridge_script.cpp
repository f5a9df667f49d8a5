#include "app/bridge_script.h"

#include "platform/text.h"

#include <nlohmann/json.hpp>

namespace tarn {

namespace {

// The script with the transport's settings placed first, where it takes them from when it
// starts. The settings are JSON, which is also a valid script expression; "<" is escaped so the
// text can stand inside an HTML script element. They are set in an arrow function called at
// once, the form of the script itself, so that the injected text opens the same way whichever
// the transport.
std::string with_config(const nlohmann::json &config) {
  std::string text = config.dump();
  std::string safe;
  for (char c : text) {
    if (c == '<') {
      safe += "\\u003c";
    } else {
      safe += c;
    }
  }
  return "(() => {\n  window.__tarnBridgeConfig = " + safe + ";\n})();\n" +
         std::string(bridge_script_source());
}

} // namespace

std::string bridge_script(const WindowTransport &transport) {
  return with_config({{"transport", "window"},
                      {"nonce", transport.nonce},
                      {"probe", transport.probe},
                      {"events", transport.events_function}});
}

std::string bridge_script(const HttpTransport &transport) {
  return with_config({{"transport", "http"},
                      {"base", transport.base},
                      {"hostOperations", transport.host_operations},
                      {"hostFrame", transport.host_draws_frame}});
}

bool is_openable_url(const std::string &url) {
  std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) {
    return false;
  }
  const std::string scheme = platform::ascii_lower(std::string_view(url).substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

} // namespace tarn
