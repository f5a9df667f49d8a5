// Where a SketchUp version keeps its per-user data.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace tarn {

struct SuFolders {
  // <roaming app data>/SketchUp/SketchUp <version>/SketchUp: Plugins, SharedPreferences.json,
  // Templates, Styles. Absent when the roaming app-data folder is unknown.
  std::optional<std::filesystem::path> roaming;
  // <local app data>/SketchUp/SketchUp <version>/SketchUp: PrivatePreferences.json.
  std::optional<std::filesystem::path> local;
};

struct EnvFolders {
  std::filesystem::path styles;
  std::filesystem::path templates;
};

// The version folder below an app-data folder. Existence is not checked.
std::filesystem::path su_version_folder(const std::filesystem::path &appdata,
                                        std::string_view version);

SuFolders locate_su_folders(std::string_view version);

// The Styles and Templates folders: the roaming folder's own, unless the version's
// PrivatePreferences.json moves them ("This Computer Only"/"File Locations") to a path that
// exists, or for which `counts` holds when given (a restore's repair also looks for a moved
// folder that an interrupted run left missing). Never fails. folders.roaming must be present.
EnvFolders
locate_env_folders(const SuFolders &folders,
                   const std::function<bool(const std::filesystem::path &)> &counts = nullptr);

} // namespace tarn
