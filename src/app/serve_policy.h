// The rules of `tarn serve` that do not need a server: its command line, which requests it
// answers, and how the bridge script enters the page.
#pragma once

#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct ServeOptions {
  std::uint16_t port = 0;             // 0: any free port
  std::vector<std::string> page_args; // what follows the options; the page sees these
};

// args: what follows "serve". Answers the options, or why they are not usable.
Result<ServeOptions> parse_serve_args(const std::vector<std::string> &args);

// A fresh random token for one run: 32 lower-case hex digits.
std::string new_serve_token();

// Only a browser that addressed this server by its loopback name may talk to it, which keeps
// out pages of other sites that point a name of theirs at 127.0.0.1.
bool is_allowed_host(std::string_view host_header, std::uint16_t port);

// The part of a request path after "/<token>", e.g. "/" or "/main.js"; nothing when the path
// does not start with the token. "/<token>" alone answers "" (the caller redirects).
std::optional<std::string> strip_token(std::string_view path, std::string_view token);

// The page's HTML with the script placed first in its head, so it runs before the page's own.
std::string inject_script(std::string_view html, std::string_view script);

} // namespace tarn
