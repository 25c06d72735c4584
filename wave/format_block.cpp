#include "wave/format_block.h"

#include <cstring>

namespace Sonfold {

WAVEFORMATEX ReadFormat(const void* block, int32_t blockBytes) {
  uint8_t bytes[kFormatBytes] = {};
  if (block != nullptr && blockBytes > 0) {
    std::memcpy(bytes, block,
                static_cast<size_t>(blockBytes < kFormatBytes ? blockBytes : kFormatBytes));
  }
  WAVEFORMATEX fmt;
  fmt.wFormatTag = ReadLE16(bytes + 0);
  fmt.nChannels = ReadLE16(bytes + 2);
  fmt.nSamplesPerSec = ReadLE32(bytes + 4);
  fmt.nAvgBytesPerSec = ReadLE32(bytes + 8);
  fmt.nBlockAlign = ReadLE16(bytes + 12);
  fmt.wBitsPerSample = ReadLE16(bytes + 14);
  fmt.cbSize = ReadLE16(bytes + 16);
  return fmt;
}

void WriteFormat(uint8_t* out, const WAVEFORMATEX& fmt) {
  WriteLE16(out + 0, fmt.wFormatTag);
  WriteLE16(out + 2, fmt.nChannels);
  WriteLE32(out + 4, fmt.nSamplesPerSec);
  WriteLE32(out + 8, fmt.nAvgBytesPerSec);
  WriteLE16(out + 12, fmt.nBlockAlign);
  WriteLE16(out + 14, fmt.wBitsPerSample);
  WriteLE16(out + 16, fmt.cbSize);
}

}  // namespace Sonfold
