// Where the user's roaming and local application-data folders are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarn::platform {

// The value of an environment variable, or nothing when it is unset or not valid UTF-8.
std::optional<std::string> env_text(const char *name);

// The roaming application-data folder: APPDATA when set; otherwise, for SketchUp running
// under Wine, the prefix's Roaming folder ($WINEPREFIX, default ~/.wine, then
// drive_c/users/<user>/AppData/Roaming). Nothing when no location can be determined.
std::optional<std::filesystem::path> roaming_appdata_folder();

// The local application-data folder: LOCALAPPDATA, else the Wine prefix's AppData/Local.
std::optional<std::filesystem::path> local_appdata_folder();

} // namespace tarn::platform
