// One run at a time on a SketchUp version, across every process of the program (the window,
// `serve`, the verbs, `invoke`): a restore or a backup holds its version's lock from before it
// reads anything until it has finished.
#pragma once

#include "platform/file_lock.h"
#include "platform/result.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarn {

// The program's own folder of the local app data (<local app data>/tarn): its locks and what
// its runs keep for a while. Nothing without a local app-data folder.
std::optional<std::filesystem::path> program_local_folder();

// The version's lock file: in the program's own folder of the local app data, so that nothing
// is added to SketchUp's folders; the same for every process that finds the version in the
// same place. Nothing without a local app-data folder.
std::optional<std::filesystem::path> su_version_lock_path(std::string_view version);

// Where a restore of the version records, in one write, that it is completing (see
// restore/restore_journal.h): beside the lock file. Nothing without a local app-data folder.
std::optional<std::filesystem::path> su_version_completion_mark_path(std::string_view version);

// Takes the version's lock without waiting. Fails at once with "另一个 tarn 正在处理 SketchUp
// <V>，请等它完成后再试" while another run holds it, or with the reason the lock file could not
// be used; nothing has changed then.
Result<platform::FileLock> lock_su_version(std::string_view version);

} // namespace tarn
