// Deploys a backup archive onto one SketchUp version.
#pragma once

#include "app/command.h"

#include <string>

namespace tarn {

struct RestoreRequest {
  std::string file_path;
  std::string su_version;
  bool restore_plugins = false;
  bool restore_shortcuts = false;
  bool restore_env = false;
};

// Answers the success message or the error text.
CommandResult execute_restore(const RestoreRequest &request);

} // namespace tarn
