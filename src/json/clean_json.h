#pragma once

#include <string>
#include <string_view>

namespace tarn {

// Makes preference text lenient before parsing: drops every byte-order mark at the start,
// and every comma whose next character that is not white space (Unicode White_Space) is a
// closing brace or bracket. It does not know JSON: commas inside strings are dropped too.
// The input is UTF-8 text.
std::string clean_json_text(std::string_view text);

} // namespace tarn
