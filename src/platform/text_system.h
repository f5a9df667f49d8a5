// What the portable text helpers (text.cpp) ask of each system's back end.
#pragma once

namespace tarn::platform::detail {

// The lower case of one character beyond ASCII (simple case mapping, as the system knows it);
// the character itself when it has none or the system cannot tell.
char32_t lower_code_point(char32_t code_point);

} // namespace tarn::platform::detail
