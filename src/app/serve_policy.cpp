#include "app/serve_policy.h"

#include "platform/text.h"

#include <cctype>
#include <charconv>
#include <random>

namespace tarn {

namespace {

// Compares without stopping at the first difference, so timing tells nothing of the token.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

} // namespace

Result<ServeOptions> parse_serve_args(const std::vector<std::string> &args) {
  ServeOptions options;
  std::size_t next = 0;
  if (next < args.size() && args[next] == "--port") {
    if (next + 1 >= args.size()) {
      return fail("--port needs a number");
    }
    const std::string &text = args[next + 1];
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) {
      return fail("--port needs a number from 0 to 65535, not " + text);
    }
    options.port = static_cast<std::uint16_t>(value);
    next += 2;
  }
  if (next < args.size() && args[next] == "--") {
    ++next;
  }
  options.page_args.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return options;
}

std::string new_serve_token() {
  std::random_device random; // the kernel's random source on Linux
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    unsigned value = random();
    for (int j = 0; j < 4; ++j) {
      token += digits[value & 0xf];
      value >>= 4;
    }
  }
  return token;
}

bool is_allowed_host(std::string_view host_header, std::uint16_t port) {
  std::string host = platform::ascii_lower(host_header);
  // Appended in place: GCC 12 at -O2 and above takes `":" + std::to_string(...)` for an
  // overlapping copy (-Wrestrict).
  std::string suffix = ":";
  suffix += std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

std::optional<std::string> strip_token(std::string_view path, std::string_view token) {
  if (path.empty() || path[0] != '/') {
    return std::nullopt;
  }
  std::string_view rest = path.substr(1);
  std::size_t slash = rest.find('/');
  std::string_view first = rest.substr(0, slash);
  if (token.empty() || !same_secret(first, token)) {
    return std::nullopt;
  }
  return slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
}

std::string inject_script(std::string_view html, std::string_view script) {
  std::string element = "<script>" + std::string(script) + "</script>";
  std::string lowered = platform::ascii_lower(html);
  std::size_t at = std::string::npos;
  for (const char *tag : {"<head", "<html"}) {
    std::size_t open = lowered.find(tag);
    // "<header" is not "<head".
    while (open != std::string::npos) {
      char after = open + std::char_traits<char>::length(tag) < lowered.size()
                       ? lowered[open + std::char_traits<char>::length(tag)]
                       : '>';
      if (after == '>' || std::isspace(static_cast<unsigned char>(after))) {
        break;
      }
      open = lowered.find(tag, open + 1);
    }
    if (open != std::string::npos) {
      std::size_t close = lowered.find('>', open);
      if (close != std::string::npos) {
        at = close + 1;
        break;
      }
    }
  }
  std::string out(html);
  if (at == std::string::npos) {
    // No head or html element: after a leading doctype if there is one, else first.
    at = 0;
    if (lowered.rfind("<!doctype", 0) == 0) {
      std::size_t close = lowered.find('>');
      at = close == std::string::npos ? 0 : close + 1;
    }
  }
  out.insert(at, element);
  return out;
}

} // namespace tarn
