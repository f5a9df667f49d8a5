// The script that gives the page its `window.tarn` interface (src/app/bridge.js). The window
// and `tarn serve` inject the same script, differing only in the settings placed before it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct WindowTransport {
  // A per-run secret that every message carries; the window ignores messages without it.
  std::string nonce;
  // When set, the script makes one probe call at start and reports what came back (tests).
  bool probe = false;
  // The name under which the script keeps the function the window calls with each event
  // ({"event": name, …} as a JSON literal); empty: no events.
  std::string events_function;
};

struct HttpTransport {
  // The path prefix that holds the per-run token, e.g. "/3f9c…"; calls go to base +
  // "/__tarn/bridge".
  std::string base;
  // The operations beyond `invoke` that the host answers itself (a native dialog, the window);
  // the page answers the others on its own (in-page boxes, a log of window operations).
  std::vector<std::string> host_operations;
  // Whether the host draws the window's frame and title bar, so the page hides its own.
  bool host_draws_frame = false;
};

// The script to inject: the transport's settings, then the script itself.
std::string bridge_script(const WindowTransport &transport);
std::string bridge_script(const HttpTransport &transport);

// The script as written, compiled in at build time.
std::string_view bridge_script_source();

// Whether the browser may be asked to open this address: http, https, mailto and tel only.
bool is_openable_url(const std::string &url);

} // namespace tarn
