#pragma once

#include "app/command.h"

namespace tarn {

// The installed SketchUp versions, newest first.
CommandResult detect_su_versions();

} // namespace tarn
