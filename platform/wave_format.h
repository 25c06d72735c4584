// The format block of a WAVE "fmt " chunk and the one reader and writer of its fields.
//
// Blocks come from files and buffers: they may be shorter than 18 bytes and need not be
// aligned, so every field is read and written little-endian at its offset in the struct,
// never through a cast of the struct over the bytes. A short block reads as if it went on
// with zero bytes.
#ifndef SONFOLD_PLATFORM_WAVE_FORMAT_H
#define SONFOLD_PLATFORM_WAVE_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace Sonfold {

using DWORD = uint32_t;
using WORD = uint16_t;

#pragma pack(push, 1)
// A format block as stored in a WAVE "fmt " chunk: 18 bytes, no gaps, little-endian.
struct WAVEFORMATEX {
  WORD wFormatTag;        // 1 = PCM, 0x55 = MPEG Layer-3
  WORD nChannels;         // channel count
  DWORD nSamplesPerSec;   // samples per second (one sample spans all channels)
  DWORD nAvgBytesPerSec;  // average data rate, bytes per second
  WORD nBlockAlign;       // bytes per block (PCM: bytes per sample)
  WORD wBitsPerSample;    // bits per channel value (0 for MPEG Layer-3)
  WORD cbSize;            // count of extension bytes after these 18
};

// The MPEG Layer-3 extension: a WAVEFORMATEX with cbSize 12, then these fields.
struct MPEGLAYER3WAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD wID;              // 1 = MPEG
  DWORD fdwFlags;        // padding flags
  WORD nBlockSize;       // bytes per MPEG frame (average for padded streams)
  WORD nFramesPerBlock;  // MPEG frames per block, usually 1
  WORD nCodecDelay;      // decoder delay in samples
};
#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is packed to 18 bytes");
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30, "MPEGLAYER3WAVEFORMAT is 18 + 12 bytes");

constexpr size_t kFormatBytes = sizeof(WAVEFORMATEX);  // 18
// A 16-byte "fmt " chunk (PCM) holds every field but cbSize.
constexpr size_t kFormatBytesWithoutSize = offsetof(WAVEFORMATEX, cbSize);  // 16
constexpr size_t kMpegExtensionBytes = sizeof(MPEGLAYER3WAVEFORMAT) - sizeof(WAVEFORMATEX);

// Little-endian numbers over raw bytes.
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

// The fields of a block of blockBytes bytes, read as if the block went on with zero bytes:
// a field it does not reach (or a null block) reads as zero, one it holds only in part keeps
// the bytes it has. Nothing past blockBytes is read.
WAVEFORMATEX ReadFormat(const void* block, size_t blockBytes);
// Writes the fields of fmt that fit in outBytes at out (kFormatBytesWithoutSize leaves cbSize
// out, as a 16-byte "fmt " chunk does); nothing past outBytes is written.
void WriteFormat(void* out, const WAVEFORMATEX& fmt, size_t outBytes = kFormatBytes);
// The MPEG Layer-3 fields of a block of blockBytes bytes, read the same way.
MPEGLAYER3WAVEFORMAT ReadMpegFormat(const void* block, size_t blockBytes);

}  // namespace Sonfold

#endif  // SONFOLD_PLATFORM_WAVE_FORMAT_H
