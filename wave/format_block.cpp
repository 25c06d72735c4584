#include "wave/format_block.h"

#include <cstring>

namespace Sonfold {

// The packed WAVEFORMATEX is the one description of the layout. WAVE numbers are
// little-endian, as is every host this library builds for, so the bytes copy as they are.
WAVEFORMATEX ReadFormat(const void* block, int32_t blockBytes) {
  WAVEFORMATEX fmt;
  std::memset(&fmt, 0, sizeof(fmt));
  if (block != nullptr && blockBytes > 0) {
    std::memcpy(&fmt, block,
                static_cast<size_t>(blockBytes < kFormatBytes ? blockBytes : kFormatBytes));
  }
  return fmt;
}

void WriteFormat(uint8_t* out, const WAVEFORMATEX& fmt) {
  std::memcpy(out, &fmt, sizeof(fmt));
}

}  // namespace Sonfold
