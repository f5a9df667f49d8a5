#pragma once

namespace tarn::platform {

// Tunes the allocator for archive work. Every ZIP entry allocates and frees its compression
// state, a few hundred KiB; by default glibc maps and unmaps blocks of that size each time,
// which costs tens of thousands of page faults per backup. Keeping them in the heap for reuse
// makes a compressed backup about a quarter faster at the same peak memory.
void keep_freed_memory_for_reuse();

} // namespace tarn::platform
