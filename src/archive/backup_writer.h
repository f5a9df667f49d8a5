// Writes a backup archive of one SketchUp version. The archive is written under a hidden
// partial name next to the output and renamed over it only once complete, so that the output is
// never half written; partial files of killed runs are cleared by the next backup there.
#pragma once

#include "platform/progress.h"
#include "platform/result.h"
#include "zip/zip_writer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

struct BackupRequest {
  std::string su_version;
  bool backup_plugins = false;
  bool backup_shortcuts = false;
  bool backup_env = false;
  std::string description;
  std::string output_path;
  std::string creator_version;
  bool use_compression = false;
  std::uint64_t plugins_count = 0;
  std::uint64_t shortcuts_count = 0;
  std::uint64_t env_count = 0;
  // Told the bytes of the files packed so far, of all of them, in archive order.
  ProgressCallback progress;
};

// Answers "备份创建成功！" or the error text. The archive is built under a temporary name
// next to outputPath and renamed over it only once complete, so a failed run leaves an
// earlier file of that name as it was and nothing else behind.
Result<std::string> create_backup(const BackupRequest &request);

// The file name of the version's default template: the last component of the latest (in key
// order) "DefaultTemplate..." preference whose file lies directly in the Templates folder.
std::optional<std::string> find_default_template(const std::filesystem::path &local_folder,
                                                 const std::filesystem::path &templates_folder);

// Adds every regular file below folder (walk order, nothing sorted) as prefix + "/" + its
// relative path, skipping anything below a built-in extension and, when extension is given,
// files whose lower-cased extension differs. A file that is the same as skip_file (the
// archive being written) is left out. Fails with the writer's text.
Status add_folder_entries(ZipWriter &writer, const std::filesystem::path &folder,
                          std::string_view prefix, const EntryOptions &options,
                          std::optional<std::string_view> extension,
                          std::optional<platform::FileIdentity> skip_file = {});

} // namespace tarn
