#include "platform/console.h"

#include "platform/environment_vars.h"

namespace tarn::platform {

bool prefers_chinese() {
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env_text(name); value && !value->empty()) {
      return value->starts_with("zh");
    }
  }
  return system_language_is_chinese();
}

} // namespace tarn::platform
