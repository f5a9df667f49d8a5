// One installed version's environment carried onto another in one step: a backup of the source
// into a private archive, restored onto the target by the one restore workflow, with all its
// guarantees (the SketchUp check, the safety backup, the records that let a killed run be
// repaired, the rollback, the undo). The archive is deleted when the run ends, and one a killed
// run left is deleted by the next.
#pragma once

#include "environment/sketchup_process.h"
#include "platform/progress.h"
#include "platform/result.h"
#include "restore/restore_run.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarn {

// The step before the restore's own, as progress reports name it.
namespace migration_stage {
inline constexpr std::string_view reading_source = "reading_source";
} // namespace migration_stage

struct MigrationRequest {
  std::string from_version;
  std::string to_version;
  bool migrate_plugins = false;
  bool migrate_shortcuts = false;
  bool migrate_env = false;
  // As for a restore: where the target's safety backup goes (none: no safety backup), and
  // whether SketchUp is ended when it runs.
  std::optional<std::filesystem::path> safety_backup;
  bool end_sketchup = false;
  SketchUpEnding ending;
  std::string creator_version;
  // Ends the source's backup early (the user's Ctrl+C); nothing of the target changed then.
  std::stop_token stop;
};

inline constexpr Message kSameVersion{"源版本与目标版本相同：SketchUp {}",
                                      "the source and the target are the same: SketchUp {}"};
inline constexpr Message kNothingToMigrate{"未选择要迁移的内容", "nothing was chosen to migrate"};

// The refusals made before anything is read: the same version twice, a version not installed,
// no part chosen.
Status check_migration(const MigrationRequest &request);

// Answers as run_restore_workflow does for the private archive; the undo restores the safety
// backup onto the target. Fails with the refusal, or the source's backup failure after
// "读取源版本失败", or the restore workflow's failure.
Result<RestoreRunOutcome> run_migration(const MigrationRequest &request,
                                        const ProgressCallback &progress = {});

// What run_migration would change, answered as preview_restore answers (the extensions and
// their verdicts included). Writes only the private archive, deleted before it answers.
Result<nlohmann::json> preview_migration(const MigrationRequest &request);

// Deletes the private archives of runs that were killed: those whose lock nobody holds. Every
// migration does so first; failures are ignored, such a file being only clutter.
void remove_abandoned_migrations();

} // namespace tarn
