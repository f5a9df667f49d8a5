// The lenient JSON reader on any text: it changes no text the strict reader accepts, so both
// give the same value, and otherwise it only drops byte-order marks at the start and commas.
#include "fuzz_support.h"
#include "json/clean_json.h"
#include "json/json_parse.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Whether `cleaned` is `text` without some of its leading byte-order marks and some commas.
bool only_marks_and_commas_dropped(std::string_view text, std::string_view cleaned) {
  while (text.starts_with("\xEF\xBB\xBF") && !cleaned.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  std::size_t at = 0;
  for (const char c : text) {
    if (at < cleaned.size() && cleaned[at] == c) {
      ++at;
    } else if (c != ',') {
      return false;
    }
  }
  return at == cleaned.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const std::string cleaned = tarn::clean_json_text(text);
  tarn::fuzz::check(only_marks_and_commas_dropped(text, cleaned),
                    "cleaning drops only leading marks and commas", cleaned);

  const tarn::Result<nlohmann::json> strict = tarn::parse_json_strict(text);
  if (!strict) {
    return 0;
  }
  tarn::fuzz::check(cleaned == text, "cleaning leaves strict JSON as it is", cleaned);
  const tarn::Result<nlohmann::json> lenient = tarn::parse_json_lenient(text);
  tarn::fuzz::check(lenient.ok() && *lenient == *strict,
                    "the lenient reader gives the strict reader's value");
  return 0;
}
