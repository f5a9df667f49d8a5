// Replacing a folder by an archive's sub-tree, with the old folder kept aside until the new
// one is complete.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarn {

// The old folder set aside under its name + "_tarnbak_temp" in the same parent, while a new
// one is written in its place. Without commit(), the destructor rolls back.
class FolderSetAside {
public:
  explicit FolderSetAside(std::filesystem::path target);
  ~FolderSetAside();
  FolderSetAside(const FolderSetAside &) = delete;
  FolderSetAside &operator=(const FolderSetAside &) = delete;

  // Moves the target (when it exists) to the set-aside name. A folder already standing under
  // that name is never merged into or replaced: that is a failure. Answers the failure text
  // ("隔离旧 <name> 文件夹失败: " + the system's description); nothing has changed then.
  std::optional<std::string> begin();
  // The new content is complete: the set-aside copy is deleted (a failure is ignored).
  void commit();
  // Deletes whatever was written at the target and moves the set-aside copy back (failures
  // are ignored: there is nothing better left to try).
  void rollback();

  const std::filesystem::path &target() const { return target_; }
  const std::filesystem::path &set_aside() const { return set_aside_; }

private:
  std::filesystem::path target_;
  std::filesystem::path set_aside_;
  std::string name_;
  bool active_ = false;
};

// Replaces the folder `target` by the entries of the archive at `archive_path` whose safe
// path (entry_relative_path) starts with top_folder + "/". When nothing matches, an empty
// folder takes the old one's place. On any failure the old folder is back in place and the
// failure text is answered.
std::optional<std::string> deploy_folder(const std::filesystem::path &archive_path,
                                         const std::filesystem::path &target,
                                         const std::string &top_folder);

} // namespace tarn
