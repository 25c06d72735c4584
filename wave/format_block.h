// The one place that knows a format block's layout: reading its fields from a block of any
// length, where a field the block does not reach reads as zero.
#ifndef SONFOLD_WAVE_FORMAT_BLOCK_H
#define SONFOLD_WAVE_FORMAT_BLOCK_H

#include <cstdint>

#include "platform/acm.h"

namespace Sonfold {

constexpr int32_t kFormatBytes = static_cast<int32_t>(sizeof(WAVEFORMATEX));  // 18

// The first 18 bytes of a block of blockBytes bytes (null or short blocks give zeros).
WAVEFORMATEX ReadFormat(const void* block, int32_t blockBytes);

// Little-endian readers over raw bytes.
inline uint16_t ReadLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void WriteLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Writes the 18 bytes of fmt little-endian at out.
void WriteFormat(uint8_t* out, const WAVEFORMATEX& fmt);

}  // namespace Sonfold

#endif  // SONFOLD_WAVE_FORMAT_BLOCK_H
