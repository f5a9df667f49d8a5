#include "archive/backup_writer.h"

namespace tarn {

CommandResult create_backup(const BackupRequest&) {
  return CommandResult::failure("create_backup is not available yet");
}

} // namespace tarn
