#include "platform/text_system.h"

#include <windows.h>

namespace tarn::platform::detail {

char32_t lower_code_point(char32_t code_point) {
  // As UTF-16: one unit, or a surrogate pair beyond the Basic Multilingual Plane.
  wchar_t units[2];
  int count = 1;
  if (code_point < 0x10000) {
    units[0] = static_cast<wchar_t>(code_point);
  } else {
    const char32_t offset = code_point - 0x10000;
    units[0] = static_cast<wchar_t>(0xD800 + (offset >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
    count = 2;
  }
  // The invariant locale: the same answer whatever language the user's Windows speaks (no
  // Turkish dotless i).
  wchar_t lower[2];
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, units, count, lower, 2, nullptr,
                      nullptr, 0) != count) {
    return code_point;
  }
  if (count == 1) {
    return lower[0] >= 0xD800 && lower[0] <= 0xDFFF ? code_point : lower[0];
  }
  if (lower[0] < 0xD800 || lower[0] > 0xDBFF || lower[1] < 0xDC00 || lower[1] > 0xDFFF) {
    return code_point;
  }
  return 0x10000 + ((static_cast<char32_t>(lower[0]) - 0xD800) << 10) +
         (static_cast<char32_t>(lower[1]) - 0xDC00);
}

} // namespace tarn::platform::detail
