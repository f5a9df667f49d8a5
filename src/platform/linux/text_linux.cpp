#include "platform/text_system.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace tarn::platform::detail {

namespace {

locale_t utf8_locale() {
  static locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

} // namespace

char32_t lower_code_point(char32_t code_point) {
  locale_t locale = utf8_locale();
  if (locale == static_cast<locale_t>(nullptr)) {
    return code_point;
  }
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(code_point), locale));
}

} // namespace tarn::platform::detail
