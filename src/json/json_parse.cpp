#include "json/json_parse.h"

#include "platform/text.h"
#include "json/clean_json.h"

namespace tarn {

namespace {

// The byte offset at which the nesting of arrays and objects first goes past the limit, or
// nothing. Brackets inside strings do not count; whether the text is valid JSON is left to
// the parser.
std::optional<std::size_t> too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_json_depth) {
        return i;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

} // namespace

Result<nlohmann::json> parse_json_strict(std::string_view text) {
  // The library would skip a byte-order mark silently; strict parsing refuses it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("syntax error at byte 1: unexpected byte-order mark");
  }
  if (!platform::is_valid_utf8(text)) {
    return fail("stream did not contain valid UTF-8");
  }
  if (std::optional<std::size_t> at = too_deep_at(text)) {
    return fail("syntax error at byte " + std::to_string(*at + 1) + ": arrays and objects nested " +
                "deeper than " + std::to_string(max_json_depth) + " levels");
  }
  // The library takes a NUL byte for the end of the text; JSON has no place for a raw one.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("syntax error at byte " + std::to_string(nul + 1) + ": unexpected NUL byte");
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception &e) {
    return fail(e.what());
  }
}

Result<nlohmann::json> parse_json_lenient(std::string_view text) {
  return parse_json_strict(clean_json_text(text));
}

const nlohmann::json *find_pointer(const nlohmann::json &root, const char *pointer) {
  try {
    nlohmann::json::json_pointer ptr(pointer);
    if (!root.contains(ptr)) {
      return nullptr;
    }
    return &root.at(ptr);
  } catch (const nlohmann::json::exception &) {
    return nullptr;
  }
}

} // namespace tarn
