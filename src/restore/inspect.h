// Describes a backup archive without changing anything.
#pragma once

#include "app/command.h"

#include <string>

namespace tarn {

// Answers {"data": <the description entry>, "engine": "v2" | "v1"} or the error text.
CommandResult read_backup_info(const std::string &file_path);

} // namespace tarn
