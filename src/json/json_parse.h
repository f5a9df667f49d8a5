// Parsing of preference files and archive records.
#pragma once

#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// Arrays and objects nested deeper than this are refused. Real preference files and archive
// records nest a handful of levels; a hostile one nesting hundreds of thousands would overflow
// the stack when the value is later copied or written out, and its pretty-printed form grows
// with the square of the depth.
constexpr std::size_t max_json_depth = 512;

// Strict JSON: the text must be valid UTF-8 and plain JSON nested at most max_json_depth
// levels; a byte-order mark or a trailing comma makes it fail, with the parser's description.
Result<nlohmann::json> parse_json_strict(std::string_view text);

// Lenient JSON: the text is passed through clean_json_text first.
Result<nlohmann::json> parse_json_lenient(std::string_view text);

// The value at a JSON pointer (RFC 6901), or nullptr when there is none.
const nlohmann::json *find_pointer(const nlohmann::json &root, const char *pointer);

} // namespace tarn
