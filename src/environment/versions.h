#pragma once

#include "platform/result.h"

#include <string>
#include <vector>

namespace tarn {

// The installed SketchUp versions, newest first.
Result<std::vector<std::string>> detect_su_versions();

} // namespace tarn
