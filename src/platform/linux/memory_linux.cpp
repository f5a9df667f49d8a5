/*
 * Raises glibc malloc thresholds so freed memory stays for reuse.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace tarn::platform {

void keep_freed_memory_for_reuse() {
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

} // namespace tarn::platform
