// Deploying archives of the older format, recognised by metadata.json at their root.
#pragma once

#include "app/command.h"
#include "environment/su_folders.h"
#include "restore/executor.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// Entered from execute_restore once the archive is known to hold metadata.json; answers the
// run's result. folders.roaming and folders.local are both present.
CommandResult deploy_legacy_archive(const RestoreRequest &request, const SuFolders &folders);

// Where the manager extension's package is fetched from.
struct PackageSource {
  std::string url;
  // Plain http is allowed for the first request (a loopback server); redirects never.
  bool allows_plain_http = false;
};

// The download base in use: TARN_DOWNLOAD_BASE from the environment when set and not empty,
// else the one the program was built with.
std::string download_base();

// The package's address for a base: base + "/downloads/Tallpine_Manager_latest.rbz". Only an
// https base, or an http one on this machine's loopback interface, is accepted; any other
// answers nothing with the refusal text in `error`.
std::optional<PackageSource> package_source(std::string_view base, std::string &error);

// Writes every entry of the archive whose safe path begins with top_folder + "/" into
// `destination`, keeping the whole path (top folder included). Nothing is set aside or rolled
// back here. Answers the failure text.
std::optional<std::string> extract_subtree(const std::filesystem::path &archive_path,
                                           const std::string &top_folder,
                                           const std::filesystem::path &destination);

} // namespace tarn
