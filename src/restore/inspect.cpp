#include "restore/inspect.h"

namespace tarn {

CommandResult read_backup_info(const std::string&) {
  return CommandResult::failure("read_backup_info is not available yet");
}

} // namespace tarn
