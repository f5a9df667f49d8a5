#pragma once

#include <string>
#include <string_view>

namespace tarn {

// Makes preference text lenient before parsing: drops every byte-order mark at the start,
// and every comma outside strings whose next character that is not white space (Unicode
// White_Space) is a closing brace or bracket. Strings are copied byte for byte: a quote after
// a backslash does not end one, and a backslash escaped by another does not escape the quote
// that follows. The input is UTF-8 text; text that is not JSON comes out changed no more than
// that, for the parser to refuse.
std::string clean_json_text(std::string_view text);

} // namespace tarn
