// The program's fixed identity.
#pragma once

#include "app/version.h"

namespace tarn {

inline constexpr const char *kProductName = "松禾SketchUpdezoza";
inline constexpr const char *kAppIdentifier = "com.tallpine-sync-tools.app";
inline constexpr const char *kWindowTitle = "Tallpine SketchUp DizeVorad";

} // namespace tarn
