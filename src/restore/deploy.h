// Replacing a folder by an archive's sub-tree, with the old folder kept aside until the new
// one is complete.
#pragma once

#include "platform/progress.h"
#include "platform/result.h"
#include "restore/restore_journal.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// What replacing one folder came to: on failure, the old folder is back in place. On success,
// where the old copy still is when it could not be deleted completely (the new folder is in
// place; the record is kept, so the next run's recovery deletes the rest).
using DeployOutcome = Result<std::optional<std::filesystem::path>>;

// The old folder set aside under its name + "_tarnbak_temp" in the same parent, while a new
// one is written in its place; each step is recorded beside it (restore_journal.h). Without
// commit(), the destructor rolls back.
class FolderSetAside {
public:
  explicit FolderSetAside(std::filesystem::path target);
  ~FolderSetAside();
  FolderSetAside(const FolderSetAside &) = delete;
  FolderSetAside &operator=(const FolderSetAside &) = delete;

  // Repairs what an earlier run left unfinished for this folder, then moves the target (when
  // it exists) to the set-aside name. A folder already standing under that name is never
  // merged into or replaced: that is a failure. Answers the failure text ("隔离旧 <name>
  // 文件夹失败: " + the description, or the repair's failure); nothing has changed then.
  Status begin();
  // The new content is complete: that is recorded, then the set-aside copy is deleted. When
  // the record cannot be written, rolls back and answers the failure.
  DeployOutcome commit();
  // Deletes whatever was written at the target and moves the set-aside copy back. When that
  // fails, the record is kept so that the next run finishes it.
  void rollback();

private:
  ReplacementPaths paths_;
  bool target_existed_ = false;
  bool active_ = false;
};

// Replaces the folder `target` by the entries of the archive at `archive_path` whose safe
// path (entry_relative_path) starts with top_folder + "/". When nothing matches, an empty
// folder takes the old one's place. On any failure the old folder is back in place and the
// failure text is answered. progress, when given, advances as the files are written.
DeployOutcome deploy_folder(const std::filesystem::path &archive_path,
                            const std::filesystem::path &target, std::string_view top_folder,
                            ProgressMeter *progress = nullptr);

} // namespace tarn
