#include "platform/memory.h"

namespace tarn::platform {

// The Windows heap keeps and reuses freed blocks of this size by itself.
void keep_freed_memory_for_reuse() {}

} // namespace tarn::platform
