// The script that gives the page its `window.tarn` interface. The window and `tarn serve`
// inject the same script, differing only in how a call travels to the program.
#pragma once

#include <string>

namespace tarn {

struct WindowTransport {
  // A per-run secret that every message carries; the window ignores messages without it.
  std::string nonce;
  // When set, the script makes one probe call at start and reports what came back (tests).
  bool probe = false;
};

struct HttpTransport {
  // The path prefix that holds the per-run token, e.g. "/3f9c…"; calls go to base +
  // "/__tarn/bridge".
  std::string base;
};

std::string bridge_script(const WindowTransport &transport);
std::string bridge_script(const HttpTransport &transport);

// Whether the browser may be asked to open this address: http, https, mailto and tel only.
bool is_openable_url(const std::string &url);

} // namespace tarn
