// Memory blocks on a chosen alignment, for the vectors that the signal primitives read in
// wide rows. The systems differ in how such a block is released (std::free after
// std::aligned_alloc, _aligned_free after _aligned_malloc on Windows, where freeing it with
// std::free corrupts the heap), so a block from AlignedAllocate goes back through
// AlignedFree and nothing else.
#pragma once

#include <cstddef>

// At least bytes (rounded up to a multiple of alignment; 0 gives one unit) on an alignment
// that is a power of two and a multiple of sizeof(void*). nullptr when out of memory or
// when the alignment is not such a value.
void* AlignedAllocate(size_t bytes, size_t alignment);
// Releases a block from AlignedAllocate; nullptr is ignored.
void AlignedFree(void* block);
