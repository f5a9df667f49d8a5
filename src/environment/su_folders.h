// Where a SketchUp version keeps its per-user data.
#pragma once

#include "platform/result.h"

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

// The folder below `roaming` that holds the Ruby extensions.
inline constexpr std::string_view plugins_folder_name = "Plugins";

struct EnvFolders {
  std::filesystem::path styles;
  std::filesystem::path templates;
};

// Whether `version` is a version name as detection gives them ("2024", "2030 Beta"): a digit
// first, then letters, digits and single spaces between words. Anything else (a path, "..", an
// empty text) names no version and is refused by every command that takes one.
bool is_su_version_name(std::string_view version);
// The refusal of a version that is no version name; nothing when it is one.
Status check_su_version_name(std::string_view version);

// The version folder below an app-data folder. Existence is not checked.
std::filesystem::path su_version_folder(const std::filesystem::path &appdata,
                                        std::string_view version);

// A version's folders that cannot be found: the app-data folder they lie in is unknown.
inline constexpr Message kNoRoamingFolder{"无法定位 SU Roaming 目录",
                                          "cannot find SketchUp's roaming app-data folder"};
inline constexpr Message kNoLocalFolder{"无法定位 SU Local 目录",
                                        "cannot find SketchUp's local app-data folder"};

// Both folders are absent when `version` is no version name.
SuFolders locate_su_folders(std::string_view version);

// The version's folders for a command to work on: fails for a name that is no version, and
// when the roaming folder is unknown. The local folder may still be absent.
Result<SuFolders> locate_named_su_folders(std::string_view version);

// The names a restore gives, beside a folder or file T it replaces, to the old copy it keeps
// aside and to its record of the replacement (T's name + "_tarnbak_temp" and
// "_tarnbak_journal.json", in T's folder).
std::filesystem::path set_aside_path(const std::filesystem::path &target);
std::filesystem::path replacement_record_path(const std::filesystem::path &target);

// The Styles and Templates folders: the roaming folder's own, unless the version's
// PrivatePreferences.json moves them ("This Computer Only"/"File Locations") to a path that
// exists, or for which `counts` holds when given (a restore's repair also looks for a moved
// folder that an interrupted run left missing). Never fails. folders.roaming must be present.
EnvFolders
locate_env_folders(const SuFolders &folders,
                   const std::function<bool(const std::filesystem::path &)> &counts = nullptr);

} // namespace tarn
