#include "restore/executor.h"

namespace tarn {

CommandResult execute_restore(const RestoreRequest&) {
  return CommandResult::failure("execute_restore is not available yet");
}

} // namespace tarn
