// Describes a backup archive without changing anything.
#pragma once

#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tarn {

// Answers {"data": <the description entry>, "engine": "v2" | "v1"} or the error text.
Result<nlohmann::json> read_backup_info(const std::string &file_path);

} // namespace tarn
