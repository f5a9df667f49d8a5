// Describes a backup archive without changing anything.
#pragma once

#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tarn {

// Answers {"data": <the description entry>, "engine": "v2" | "v1", "extensions": [...]} or the
// error text. The extensions are those the manifest lists, or, when it lists none (an older
// archive), those of its Plugins entries, as extensions_to_json writes them.
Result<nlohmann::json> read_backup_info(const std::string &file_path);

// A description entry's text (manifest.json or metadata.json) read as the description of an
// archive is: strict JSON in UTF-8, or the text telling why not.
Result<nlohmann::json> parse_description(std::string_view text);

} // namespace tarn
