#include "platform/heap_block.h"

#include <cstdint>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#endif

namespace Sonfold {

// The range advised is the block's own pages, from the page holding its first byte to the
// last whole page it covers; for a block the allocator mapped by itself that is exactly the
// mapping, so the mapping is not split and can still be resized in place.
void AdviseLargeBlock(void* block) {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  if (block == nullptr) {
    return;
  }
  constexpr size_t kLargeBlockBytes = 2 * 1024 * 1024;  // smaller blocks are not worth it
  const size_t usable = malloc_usable_size(block);
  if (usable < kLargeBlockBytes) {
    return;
  }
  constexpr uintptr_t kPageBytes = 4096;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = start & ~(kPageBytes - 1);
  const uintptr_t end = (start + usable) & ~(kPageBytes - 1);
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  static_cast<void>(block);
#endif
}

}  // namespace Sonfold
