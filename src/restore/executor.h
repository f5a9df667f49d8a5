// Deploys a backup archive onto one SketchUp version.
#pragma once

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

// Answers the success message or the failure text.
Result<std::string> execute_restore(const RestoreRequest &request);

} // namespace tarn
