#include "restore/deploy.h"

#include "platform/fs.h"
#include "platform/text.h"
#include "restore/entry_path.h"
#include "restore/zip_reader.h"

namespace tarn {

namespace fs = std::filesystem;

FolderSetAside::FolderSetAside(fs::path target) : target_(std::move(target)) {
  name_ = platform::path_text(target_.filename());
  set_aside_ = target_.parent_path() / (target_.filename().native() + "_tarnbak_temp");
}

FolderSetAside::~FolderSetAside() {
  if (active_) {
    rollback();
  }
}

std::optional<std::string> FolderSetAside::begin() {
  active_ = true;
  if (!platform::path_exists(target_)) {
    return std::nullopt;
  }
  std::error_code ec;
  platform::rename_path_no_replace(target_, set_aside_, ec);
  if (ec) {
    active_ = false;
    return "隔离旧 " + name_ + " 文件夹失败: " + platform::error_text(ec);
  }
  return std::nullopt;
}

void FolderSetAside::commit() {
  active_ = false;
  if (platform::path_exists(set_aside_)) {
    std::error_code ignored;
    platform::remove_tree(set_aside_, ignored);
  }
}

void FolderSetAside::rollback() {
  active_ = false;
  std::error_code ignored;
  platform::remove_tree(target_, ignored);
  if (platform::path_exists(set_aside_)) {
    platform::rename_path(set_aside_, target_, ignored);
  }
}

std::optional<std::string> deploy_folder(const fs::path &archive_path, const fs::path &target,
                                         const std::string &top_folder) {
  FolderSetAside guard(target);
  if (auto failure = guard.begin()) {
    return failure;
  }

  std::string error;
  std::optional<ZipArchive> archive =
      open_archive_file(archive_path, "打开档案失败: ", "解析档案失败: ", error);
  if (!archive) {
    return error;
  }
  std::error_code ec;

  const std::string prefix = top_folder + "/";
  bool wrote_any = false;
  const std::uint64_t count = archive->entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::string stored_name = archive->raw_name(index);
    std::optional<EntryPath> path = entry_relative_path(stored_name);
    if (!path || !path->relative.starts_with(prefix)) {
      continue;
    }
    const fs::path destination = target / path->relative.substr(prefix.size());
    if (path->is_folder) {
      platform::make_directories(destination, ec);
      wrote_any = true;
      continue;
    }
    // Only entries that will be written are opened, so one that cannot be read elsewhere in
    // the archive does not stop this folder.
    std::optional<ZipEntryReader> entry = archive->open_entry(index, error);
    if (!entry) {
      return "无法读取档案条目 " + platform::utf8_or_replacement(stored_name) + ": " + error;
    }
    if (!platform::is_folder(destination.parent_path())) {
      platform::make_directories(destination.parent_path(), ec);
    }
    platform::OutputFile out = platform::OutputFile::create(destination, false, ec);
    if (ec) {
      return "写入文件失败: " + platform::path_text(destination);
    }
    if (!copy_entry_to_file(*entry, out, error)) {
      return "拷贝文件内容失败: " + platform::path_text(destination);
    }
    out.close(ec);
    if (ec) {
      return "拷贝文件内容失败: " + platform::path_text(destination);
    }
    wrote_any = true;
  }

  if (!wrote_any) {
    platform::make_directories(target, ec);
  }
  guard.commit();
  return std::nullopt;
}

} // namespace tarn
