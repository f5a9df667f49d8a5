// Writes a backup archive of one SketchUp version. The archive is written under a hidden
// partial name next to the output and renamed over it only once complete, so that the output is
// never half written; partial files of killed runs are cleared by the next backup there.
#pragma once

#include "platform/progress.h"
#include "platform/result.h"
#include "zip/zip_writer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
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
  // Told the bytes of the files packed so far, of all of them, in archive order.
  ProgressCallback progress;
  // Once a stop is requested (the user's Ctrl+C), the backup ends before the next piece of a
  // file it writes and fails with kBackupCancelled, leaving nothing behind.
  std::stop_token stop;
  // Told the digest of what this run would write (BackupOutcome::content_digest) once the files
  // are chosen and before any is read; answering true ends the run there with nothing written
  // (BackupOutcome::skipped), so that an unchanged version costs a walk, not a backup.
  std::function<bool(const std::string &content_digest)> skip_when;
};

inline constexpr Message kBackupCancelled{"备份已取消，未写入任何文件",
                                          "backup cancelled; nothing was written"};

// What a backup wrote: the archive, and the counts its manifest records, those of the entries
// written by the inventory's rules (environment/inventory.h).
struct BackupOutcome {
  std::filesystem::path path;
  std::uint64_t plugins_count = 0;
  std::uint64_t shortcuts_count = 0;
  std::uint64_t env_count = 0;
  // "sha256:" and the SHA-256 of a canonical JSON text of every file's entry name, size and
  // modification time and of the preference extracts (and the default template's name): equal
  // digests mean the same choice of files, untouched, and the same preferences. The manifest
  // records it.
  std::string content_digest;
  // skip_when answered true: nothing was written, and path names no file of this run.
  bool skipped = false;
};

// Answers what was written, or the failure. The archive is built under a temporary name next
// to outputPath and renamed over it only once complete, so a failed or cancelled run leaves an
// earlier file of that name as it was and nothing else behind.
Result<BackupOutcome> create_backup(const BackupRequest &request);

// The file name of the version's default template: the last component of the latest (in key
// order) "DefaultTemplate..." preference whose file lies directly in the Templates folder.
std::optional<std::string> find_default_template(const std::filesystem::path &local_folder,
                                                 const std::filesystem::path &templates_folder);

} // namespace tarn
