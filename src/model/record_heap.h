#pragma once

// Memory for the records of disks and their texts: a big disk is millions of small blocks,
// and the general heap adds a header to each and rounds it up to 16 bytes. These blocks are
// only rounded up to 8 bytes, kept by size, and a freed one serves the next of its size; the
// memory is kept for that (never given back). Builds with a sanitizer use the general heap,
// which it watches.

#include <cstddef>

namespace tessra {

// Aligned to 8 bytes. Thread-safe.
void* AllocateRecordMemory(size_t size);
// memory from AllocateRecordMemory(size), or null.
void FreeRecordMemory(void* memory, size_t size);

}  // namespace tessra
