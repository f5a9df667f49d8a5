// UTF-8, the program's text, to and from UTF-16, Windows' own; for the window's calls.
#pragma once

#include <string>
#include <string_view>

namespace tarn::platform {

// Invalid input becomes U+FFFD either way, never an error: these texts are shown, not stored.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

} // namespace tarn::platform
