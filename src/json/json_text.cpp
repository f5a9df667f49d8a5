#include "json/json_text.h"

namespace tarn {

std::string to_json_text(const nlohmann::json &value) {
  // nlohmann's objects are std::map, so keys already come in byte order; with ASCII escaping
  // off it escapes exactly the quote, the backslash and the control characters.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tarn
