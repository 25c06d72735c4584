// Heap blocks of the record: zero-filled by the allocator, never null for a length of 0.
#ifndef SONFOLD_WAVE_HEAP_BLOCK_H
#define SONFOLD_WAVE_HEAP_BLOCK_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace Sonfold {

// A zero-filled block of blockBytes (at least one byte, so an empty block is not null)
// holding copyBytes of src at its start. Null when the heap is exhausted.
template <typename T>
T* NewBlock(size_t blockBytes, const void* src = nullptr, size_t copyBytes = 0) {
  void* block = std::calloc(blockBytes == 0 ? 1 : blockBytes, 1);
  if (block != nullptr && copyBytes != 0) {
    std::memcpy(block, src, copyBytes);
  }
  return static_cast<T*>(block);
}

template <typename T>
void FreeBlock(T*& block) {
  if (block != nullptr) {
    std::free(block);
    block = nullptr;
  }
}

}  // namespace Sonfold

#endif  // SONFOLD_WAVE_HEAP_BLOCK_H
