// Arbitrary bytes through the memory loader with conversion asked for, then every query, a
// Copy and a second conversion (see CheckLoad).
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF || SonfoldFuzz::DeclaresHugeKeptChunk(data, size)) {
    return -1;
  }
  SonfoldFuzz::CheckLoad(data, size);
  return 0;
}
