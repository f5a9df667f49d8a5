// The two preference extracts a backup carries instead of SketchUp's whole preference files.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

namespace tarn {

// What a backup carries of PrivatePreferences.json's "This Computer Only" section: the
// "Extensions" value whole, and the language members of each preference section other than
// the machine-specific ones ("File Locations", "RecentFiles", "MainWindow", "Workspace\Trays").
// The restore merges only what this keeps of an archive's extract, so that an archive can never
// bring anything else, above all folder locations, onto a machine.
nlohmann::json portable_machine_settings(const nlohmann::json &this_computer_only);

// From the local folder's PrivatePreferences.json: {"This Computer Only": {...}} with the
// "Extensions" value and the language members of each preference section. Nothing when the
// file cannot be read or is not strict JSON (a byte-order mark or trailing comma fails).
std::optional<nlohmann::json> snapshot_private_prefs(const std::filesystem::path &local_folder);

// From the roaming folder's SharedPreferences.json: "Windows Only"/"Settings" when shortcuts
// are asked for, "Shared for All Computers"/"Preferences" when environment preferences are;
// possibly the empty object. Nothing when the file cannot be read or is not strict JSON.
std::optional<nlohmann::json> snapshot_shared_prefs(const std::filesystem::path &roaming_folder,
                                                    bool shortcuts, bool env_prefs);

} // namespace tarn
