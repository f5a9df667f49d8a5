#include "restore/deploy.h"

#include "platform/fs.h"
#include "restore/extract.h"
#include "zip/zip_reader.h"

namespace tarn {

namespace fs = std::filesystem;

FolderSetAside::FolderSetAside(fs::path target) : paths_(std::move(target)) {}

FolderSetAside::~FolderSetAside() {
  if (active_) {
    rollback();
  }
}

Status FolderSetAside::begin() {
  if (Status recovered = recover_replacement(paths_.target); !recovered) {
    return recovered;
  }
  if (Status clear = unexplained_set_aside(paths_); !clear) {
    return clear;
  }
  target_existed_ = platform::path_exists(paths_.target);
  std::error_code ec;
  // The record stands beside the folder, so a folder yet to be made needs its parent first.
  if (!target_existed_ && !platform::is_folder(paths_.target.parent_path())) {
    platform::make_directories(paths_.target.parent_path(), ec);
  }
  if (Status recorded =
          write_replacement_record(paths_, ReplacementStage::Replacing, target_existed_);
      !recorded) {
    return fail(set_aside_failure(paths_, recorded.error()));
  }
  active_ = true;
  if (!target_existed_) {
    return {};
  }
  platform::rename_path_no_replace(paths_.target, paths_.set_aside, ec);
  if (ec) {
    active_ = false;
    std::error_code ignored;
    platform::remove_tree(paths_.record, ignored);
    return fail(set_aside_failure(paths_, platform::error_text(ec)));
  }
  return {};
}

DeployOutcome FolderSetAside::commit() {
  // Until this record stands, a run cut short would take the new folder for a partial one.
  if (Status recorded =
          write_replacement_record(paths_, ReplacementStage::RemovingOld, target_existed_);
      !recorded) {
    rollback();
    return recorded.failure();
  }
  active_ = false;
  if (!finish_replacement(paths_) && platform::path_exists(paths_.set_aside)) {
    return std::optional<fs::path>(paths_.set_aside);
  }
  return std::optional<fs::path>();
}

void FolderSetAside::rollback() {
  active_ = false;
  // A failure keeps the record, from which the next run tries again.
  static_cast<void>(undo_replacement(paths_, target_existed_));
}

DeployOutcome deploy_folder(const fs::path &archive_path, const fs::path &target,
                            std::string_view top_folder, ProgressMeter *progress) {
  FolderSetAside guard(target);
  if (Status begun = guard.begin(); !begun) {
    return begun.failure();
  }

  Result<ZipArchive> archive = open_archive_file(archive_path, failure_texts::extracting);
  if (!archive) {
    return archive.failure();
  }
  Result<bool> wrote_any = extract_entries(*archive, std::string(top_folder) + "/", target,
                                           failure_texts::deploying, progress);
  if (!wrote_any) {
    return wrote_any.failure();
  }
  if (!*wrote_any) {
    std::error_code ec;
    platform::make_directories(target, ec);
  }
  return guard.commit();
}

} // namespace tarn
