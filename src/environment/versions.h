#pragma once

#include "environment/su_folders.h"
#include "platform/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// The installed SketchUp versions, newest first.
Result<std::vector<std::string>> detect_su_versions();

// Whether the version's folders are what detection counts as installed: a Plugins folder and
// both preference files, each of which may also be only away while a restore that replaced it
// was cut short (the next restore brings it back).
bool is_installed_su_version(const SuFolders &folders);

// Refuses a version that is no version name, or that is not installed; nothing otherwise.
Status require_installed_su_version(std::string_view version);

} // namespace tarn
