// Deploys a backup archive onto one SketchUp version.
//
// The order is what makes a run safe to kill at any moment (docs/design.md has the whole
// argument): read the archive and change nothing; repair what an earlier run cut short; check
// everything that could stop the run half way (preference files, unexplained set-aside copies,
// free space) before the first change; replace the folders one at a time, each with a record
// beside it from which the next run finishes or undoes it (restore_journal.h); last, write each
// changed preference file through a temporary file renamed over it.
#pragma once

#include "platform/progress.h"
#include "platform/result.h"

#include <string>

namespace tarn {

struct RestoreRequest {
  std::string file_path;
  std::string su_version;
  bool restore_plugins = false;
  bool restore_shortcuts = false;
  bool restore_env = false;
};

// Answers the success message or the failure text. progress is told the bytes of the files
// written so far, of all of them, and the part under way.
Result<std::string> execute_restore(const RestoreRequest &request,
                                    const ProgressCallback &progress = {});

} // namespace tarn
