// Writes a backup archive of one SketchUp version.
#pragma once

#include "app/command.h"

#include <cstdint>
#include <string>

namespace tarn {

struct BackupRequest {
  std::string su_version;
  bool backup_plugins = false;
  bool backup_shortcuts = false;
  bool backup_env = false;
  std::string description;
  std::string output_path;
  std::string creator_version;
  bool use_compression = false;
  std::uint64_t plugins_count = 0;
  std::uint64_t shortcuts_count = 0;
  std::uint64_t env_count = 0;
};

// Answers "备份创建成功！" or the error text.
CommandResult create_backup(const BackupRequest& request);

} // namespace tarn
