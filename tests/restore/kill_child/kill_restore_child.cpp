// Runs one restore the way `tarn invoke execute_restore` does, and kills itself (SIGKILL)
// right before its Nth change to the disk, as a crash or a power cut would stop it.
//
// Usage: tarn_kill_restore_child <N> <archive> <version>   (N = 0: run to the end)
//        tarn_kill_restore_child <N> --migrate <from version> <to version>
// The second form carries every part of one installed version onto another, without a safety
// backup, as `tarn invoke migrate_environment` does.
// The SketchUp folders come from APPDATA and LOCALAPPDATA. A run that ends by itself prints
// the number of changes it made and its answer, and exits 0 on success, 1 on failure.
#include "app/answer_texts.h"
#include "platform/fs.h"
#include "restore/executor.h"
#include "restore/migration.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace {

bool changes_the_disk(tarn::platform::FsOp op) {
  using tarn::platform::FsOp;
  switch (op) {
  case FsOp::OpenWrite:
  case FsOp::Write:
  case FsOp::Flush:
  case FsOp::Rename:
  case FsOp::RemoveAll:
  case FsOp::CreateDirectory:
    return true;
  case FsOp::OpenRead:
  case FsOp::Read:
  case FsOp::ListDirectory:
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  const bool migrate = argc == 5 && std::string(argv[2]) == "--migrate";
  if (argc != 4 && !migrate) {
    std::fprintf(stderr, "usage: %s <N> <archive> <version> | <N> --migrate <from> <to>\n",
                 argv[0]);
    return 2;
  }
  const long kill_at = std::stol(argv[1]);
  long changes = 0;
  const tarn::platform::ScopedFaultHook kill_before_change(
      [&](tarn::platform::FsOp op,
          const std::filesystem::path &) -> std::optional<std::error_code> {
        if (changes_the_disk(op) && ++changes == kill_at) {
          std::raise(SIGKILL);
        }
        return std::nullopt;
      });

  if (migrate) {
    tarn::MigrationRequest migration;
    migration.from_version = argv[3];
    migration.to_version = argv[4];
    migration.migrate_plugins = migration.migrate_shortcuts = migration.migrate_env = true;
    const auto migrated = tarn::run_migration(migration);
    const bool done = migrated.ok() && !migrated->sketchup_running;
    std::printf("%ld\n%s\n", changes, done ? "migrated" : migrated.error().c_str());
    return done ? 0 : 1;
  }
  tarn::RestoreRequest request;
  request.file_path = argv[2];
  request.su_version = argv[3];
  request.restore_plugins = true;
  request.restore_shortcuts = true;
  request.restore_env = true;
  const auto result = tarn::execute_restore(request);
  const std::string answer = result.ok() ? tarn::restore_done_text(*result) : result.error();
  std::printf("%ld\n%s\n", changes, answer.c_str());
  return result.ok() ? 0 : 1;
}
