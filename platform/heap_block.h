// Heap blocks of the record and of decoded PCM: never null for a length of 0, zero-filled by the
// allocator unless every byte is written before anyone reads it.
#ifndef SONFOLD_PLATFORM_HEAP_BLOCK_H
#define SONFOLD_PLATFORM_HEAP_BLOCK_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace Sonfold {

// Asks the kernel to back a block of 2 MiB or more with transparent huge pages before it is
// filled: one page fault per 2 MiB instead of one per 4 KiB, most of what filling it costs.
// Only advice: contents and ownership stay as they are. Does nothing where not available.
void AdviseLargeBlock(void* block);

// A zero-filled block of blockBytes (at least one byte, so an empty block is not null)
// holding copyBytes of src at its start. Null when the heap is exhausted.
template <typename T>
T* NewBlock(size_t blockBytes, const void* src = nullptr, size_t copyBytes = 0) {
  void* block = std::calloc(blockBytes == 0 ? 1 : blockBytes, 1);
  if (block != nullptr && copyBytes != 0) {
    AdviseLargeBlock(block);
    std::memcpy(block, src, copyBytes);
  }
  return static_cast<T*>(block);
}

// A block of bytes (at least one) that the caller fills completely before anyone reads it:
// not zero-filled, and advised for huge pages when large. Null when the heap is exhausted.
template <typename T>
T* NewUnfilledBlock(size_t bytes) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  AdviseLargeBlock(block);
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

#endif  // SONFOLD_PLATFORM_HEAP_BLOCK_H
