/*
 * Checks the alignment and pads the size, then hands both to the platform's aligned allocator; the
 * release call is picked by the same platform switch.
 */
#include "dsp/AlignedMemory.h"

#include <cstdlib>
#include <limits>

#if defined(_WIN32)
#include <malloc.h>
#endif

void* AlignedAllocate(size_t bytes, size_t alignment) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return nullptr;
  if (bytes > std::numeric_limits<size_t>::max() - alignment) return nullptr;
  // With alignment 64, 100 bytes become 163 / 64 * 64 = 128.
  const size_t rounded = bytes == 0 ? alignment : (bytes + alignment - 1) / alignment * alignment;
#if defined(_WIN32)
  return _aligned_malloc(rounded, alignment);
#else
  return std::aligned_alloc(alignment, rounded);  // the size must be a multiple of the alignment
#endif
}

void AlignedFree(void* block) {
#if defined(_WIN32)
  _aligned_free(block);
#else
  std::free(block);
#endif
}
