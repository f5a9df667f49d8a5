#include "environment/json_parse.h"

#include "environment/clean_json.h"
#include "platform/text.h"

namespace tarn {

std::optional<nlohmann::json> parse_json_strict(std::string_view text, std::string *error) {
  // The library would skip a byte-order mark silently; strict parsing refuses it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    if (error != nullptr) {
      *error = "syntax error at byte 1: unexpected byte-order mark";
    }
    return std::nullopt;
  }
  if (!platform::is_valid_utf8(text)) {
    if (error != nullptr) {
      *error = "stream did not contain valid UTF-8";
    }
    return std::nullopt;
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception &e) {
    if (error != nullptr) {
      *error = e.what();
    }
    return std::nullopt;
  }
}

std::optional<nlohmann::json> parse_json_lenient(std::string_view text, std::string *error) {
  return parse_json_strict(clean_json_text(text), error);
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
