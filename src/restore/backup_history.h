// A folder that keeps the latest few backups of a version: each run adds an archive only when
// something changed since the newest one, and removes the oldest of this program's archives of
// the version beyond the number kept, once the new one has been checked whole.
#pragma once

#include "archive/backup_writer.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// An archive of the folder that this program wrote for the version, as its manifest tells:
// the manifest names this program as its creator and the version as its own.
inline constexpr Message kKeepAtLeastOne{"保留的备份数至少为 1",
                                         "at least one backup must be kept"};

struct KeptArchive {
  std::filesystem::path path;
  // created_at as recorded, and as nanoseconds since 1970-01-01 UTC whatever offset it was
  // written with.
  std::string created_at;
  std::int64_t created_ns = 0;
  std::optional<std::string> content_digest;
  bool has_plugins = false;
  bool has_shortcuts = false;
  bool has_env = false;
  // The manifest's description ("" when it has none) and the file's size.
  std::string description;
  std::uint64_t bytes = 0;
};

// The moment an RFC 3339 time names ("2025-03-05T14:07:31.123+08:00", "...Z"), as nanoseconds
// since 1970 UTC; nothing for any other text.
std::optional<std::int64_t> rfc3339_nanoseconds(std::string_view text);

// This program's archives of the version directly in the folder, oldest first (by created_at,
// then by file name). Only regular files are read; a file that is no ZIP archive, holds no
// readable manifest, or whose manifest lacks a readable created_at is no kept archive: nothing
// may be removed on a guess.
std::vector<KeptArchive> kept_archives(const std::filesystem::path &folder,
                                       std::string_view su_version);

// The folder's kept archives of the version as a user chooses one to restore: newest first.
// Unlike kept_archives, a folder that cannot be listed (missing, no folder, not readable) is a
// failure rather than an empty history, and so is a name that is no version.
Result<std::vector<KeptArchive>> backup_history(const std::filesystem::path &folder,
                                                std::string_view su_version);

struct KeptBackupOutcome {
  // The archive written; nothing when the run was skipped.
  std::optional<BackupOutcome> written;
  // Skipped: the newest kept archive, which already holds what the run would have written.
  std::optional<std::filesystem::path> unchanged_since;
  // The earlier archives removed, oldest first.
  std::vector<std::filesystem::path> removed;
  // Archives that were to go but could not be removed, with the system's reason.
  std::vector<std::pair<std::filesystem::path, std::string>> not_removed;

  // {"skipped", "path" (null when skipped), "unchanged_since" (only when skipped), "removed":
  // [...], "not_removed": [{"path", "reason"}], and the written archive's counts}.
  nlohmann::json to_json() const;
};

// Backs the version up to request.output_path (back_up_su_version), which names a new file in
// the folder that keeps the history, unless nothing changed since the newest of the folder's
// kept archives of the version: the same parts and the same content digest. Once the new
// archive is written and checked (verify_backup) sound, the oldest kept archives beyond `keep`
// (the new one counted, and never among them) are removed; without `keep`, none is. A new
// archive that fails its check fails the run and removes nothing. keep must be at least 1.
Result<KeptBackupOutcome> back_up_into_history(BackupRequest request,
                                               std::optional<std::uint64_t> keep);

} // namespace tarn
