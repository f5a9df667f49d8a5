// The program's one way of writing JSON files.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tarn {

// Members in ascending byte order of their keys at every level, two-space indentation, LF
// line breaks, UTF-8 without byte-order mark, no final line break; only the double quote,
// the backslash and U+0000 to U+001F are escaped.
std::string to_json_text(const nlohmann::json &value);

} // namespace tarn
