#include "json/clean_json.h"

namespace tarn {

namespace {

// Length of the Unicode White_Space character at text[i], or 0 when there is none.
std::size_t white_space_length(std::string_view text, std::size_t i) {
  auto at = [&](std::size_t k) -> unsigned char {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
  };
  unsigned char b0 = at(i);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) {
    return 1;
  }
  if (b0 == 0xC2 && (at(i + 1) == 0x85 || at(i + 1) == 0xA0)) {
    return 2; // U+0085, U+00A0
  }
  if (b0 == 0xE1 && at(i + 1) == 0x9A && at(i + 2) == 0x80) {
    return 3; // U+1680
  }
  if (b0 == 0xE2 && at(i + 1) == 0x80) {
    unsigned char b2 = at(i + 2);
    if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) {
      return 3; // U+2000..U+200A, U+2028, U+2029, U+202F
    }
  }
  if (b0 == 0xE2 && at(i + 1) == 0x81 && at(i + 2) == 0x9F) {
    return 3; // U+205F
  }
  if (b0 == 0xE3 && at(i + 1) == 0x80 && at(i + 2) == 0x80) {
    return 3; // U+3000
  }
  return 0;
}

} // namespace

std::string clean_json_text(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text.starts_with(bom)) {
    text.remove_prefix(bom.size());
  }
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\' && i + 1 < text.size()) {
        out += c;
        out += text[++i]; // whatever is escaped, a quote included, stays in the string
        continue;
      }
      in_string = c != '"';
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',') {
      std::size_t next = i + 1;
      while (std::size_t n = white_space_length(text, next)) {
        next += n;
      }
      if (next < text.size() && (text[next] == '}' || text[next] == ']')) {
        continue; // dropped; the white space after it is copied as usual
      }
    }
    out += c;
  }
  return out;
}

} // namespace tarn
