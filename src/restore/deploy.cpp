#include "restore/deploy.h"

#include "platform/fs.h"
#include "platform/text.h"
#include "restore/entry_path.h"
#include "zip/zip_reader.h"

#include <limits>
#include <vector>

namespace tarn {

namespace fs = std::filesystem;

namespace {

// One archive entry that belongs to a folder being deployed.
struct FolderEntry {
  std::uint64_t index = 0;
  std::string stored_name;
  std::string relative; // below the folder
  bool is_folder = false;
};

// The entries whose safe path starts with top_folder + "/", in the archive's order.
std::vector<FolderEntry> folder_entries(ZipArchive &archive, const std::string &top_folder) {
  const std::string prefix = top_folder + "/";
  std::vector<FolderEntry> entries;
  const std::uint64_t count = archive.entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    std::string stored_name = archive.raw_name(index);
    std::optional<EntryPath> path = entry_relative_path(stored_name);
    if (!path || !path->relative.starts_with(prefix)) {
      continue;
    }
    entries.push_back(
        {index, std::move(stored_name), path->relative.substr(prefix.size()), path->is_folder});
  }
  return entries;
}

} // namespace

FolderSetAside::FolderSetAside(fs::path target) : paths_(std::move(target)) {}

FolderSetAside::~FolderSetAside() {
  if (active_) {
    rollback();
  }
}

std::optional<std::string> FolderSetAside::begin() {
  if (auto failure = recover_replacement(paths_.target)) {
    return failure;
  }
  if (auto failure = unexplained_set_aside(paths_)) {
    return failure;
  }
  target_existed_ = platform::path_exists(paths_.target);
  std::error_code ec;
  // The record stands beside the folder, so a folder yet to be made needs its parent first.
  if (!target_existed_ && !platform::is_folder(paths_.target.parent_path())) {
    platform::make_directories(paths_.target.parent_path(), ec);
  }
  if (auto failure =
          write_replacement_record(paths_, ReplacementStage::Replacing, target_existed_)) {
    return set_aside_failure(paths_, *failure);
  }
  active_ = true;
  if (!target_existed_) {
    return std::nullopt;
  }
  platform::rename_path_no_replace(paths_.target, paths_.set_aside, ec);
  if (ec) {
    active_ = false;
    std::error_code ignored;
    platform::remove_tree(paths_.record, ignored);
    return set_aside_failure(paths_, platform::error_text(ec));
  }
  return std::nullopt;
}

DeployOutcome FolderSetAside::commit() {
  // Until this record stands, a run cut short would take the new folder for a partial one.
  if (auto failure =
          write_replacement_record(paths_, ReplacementStage::RemovingOld, target_existed_)) {
    rollback();
    return {failure, std::nullopt};
  }
  active_ = false;
  if (finish_replacement(paths_) && platform::path_exists(paths_.set_aside)) {
    return {std::nullopt, paths_.set_aside};
  }
  return {};
}

void FolderSetAside::rollback() {
  active_ = false;
  // A failure keeps the record, from which the next run tries again.
  undo_replacement(paths_, target_existed_);
}

DeployOutcome deploy_folder(const fs::path &archive_path, const fs::path &target,
                            const std::string &top_folder) {
  auto failed = [](std::string text) { return DeployOutcome{std::move(text), std::nullopt}; };
  FolderSetAside guard(target);
  if (auto failure = guard.begin()) {
    return failed(*failure);
  }

  std::string error;
  std::optional<ZipArchive> archive =
      open_archive_file(archive_path, "打开档案失败: ", "解析档案失败: ", error);
  if (!archive) {
    return failed(error);
  }
  std::error_code ec;

  bool wrote_any = false;
  for (const FolderEntry &item : folder_entries(*archive, top_folder)) {
    const fs::path destination = entry_destination(target, item.relative);
    if (item.is_folder) {
      platform::make_directories(destination, ec);
      wrote_any = true;
      continue;
    }
    // Only entries that will be written are opened, so one that cannot be read elsewhere in
    // the archive does not stop this folder.
    std::optional<ZipEntryReader> entry = archive->open_entry(item.index, error);
    if (!entry) {
      return failed("无法读取档案条目 " + platform::utf8_or_replacement(item.stored_name) + ": " +
                    error);
    }
    if (!platform::is_folder(destination.parent_path())) {
      platform::make_directories(destination.parent_path(), ec);
    }
    const std::string where = platform::path_text(destination) + ": ";
    platform::OutputFile out = platform::OutputFile::create(destination, false, ec);
    if (ec) {
      return failed("写入文件失败: " + where + platform::error_text(ec));
    }
    if (!copy_entry_to_file(*entry, out, error)) {
      return failed("拷贝文件内容失败: " + where + error);
    }
    out.close(ec);
    if (ec) {
      return failed("拷贝文件内容失败: " + where + platform::error_text(ec));
    }
    wrote_any = true;
  }

  if (!wrote_any) {
    platform::make_directories(target, ec);
  }
  return guard.commit();
}

std::uint64_t folder_content_size(ZipArchive &archive, const std::string &top_folder) {
  std::uint64_t total = 0;
  std::string ignored;
  for (const FolderEntry &item : folder_entries(archive, top_folder)) {
    if (item.is_folder) {
      continue;
    }
    if (std::optional<ZipEntryReader> entry = archive.open_entry(item.index, ignored)) {
      // A hostile archive may claim sizes that add up past the counter's range.
      constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
      total = entry->size() > most - total ? most : total + entry->size();
    }
  }
  return total;
}

} // namespace tarn
