// Private to platform/ and convert/: the PCM of a whole MPEG Layer III payload in memory, what
// the in-memory conversion asks the codec layer for. The payload is decoded on the pool when
// the parallel decode takes it, else serially through a compression-manager stream; the bytes
// are the serial decoder's either way.
#ifndef SONFOLD_PLATFORM_PAYLOAD_DECODE_H
#define SONFOLD_PLATFORM_PAYLOAD_DECODE_H

#include <cstddef>
#include <cstdint>

#include "platform/acm.h"

namespace Sonfold {

// The serial decode writes into a block that starts at the stream's size estimate and grows
// by half, at least 64 KiB, up to maxBytes; each time it is full a new convert call begins.
// The streaming decode of a payload that is not indexed begins its calls at the same output
// offsets (and goes on growing past the limit), so that its bytes are the same.
inline uint64_t GrownBlockBytes(uint64_t capacity, uint64_t maxBytes) {
  constexpr uint64_t kMinGrowthBytes = 64 * 1024;
  const uint64_t next =
      capacity + (capacity / 2 > kMinGrowthBytes ? capacity / 2 : kMinGrowthBytes);
  return capacity < maxBytes && next > maxBytes ? maxBytes : next;
}

// The largest sample block of the in-memory image: its length (44 more) fits a signed 32 bits.
constexpr uint64_t kMaxImageWaveBytes = 0x7FFFFFFF - 44;

// The payload bytes the decoder is given, of a "data" chunk that declares `declared` bytes and
// whose input holds `present`: those held, and of the zeros that stand for the rest of a
// cut-short chunk only as many as a frame starting in the held bytes can reach. Zeros hold no
// frame, so decoding further could only cost time.
inline int64_t PayloadBytesToDecode(int64_t declared, int64_t present) {
  const int64_t d = declared > 0 ? declared : 0;
  const int64_t reach = (present > 0 ? present : 0) + kMaxMpegFrameBytes;
  return d < reach ? d : reach;
}

// The decoded PCM: two malloc'd blocks the caller frees.
struct PayloadPcm {
  char* samples = nullptr;  // exactly `bytes` long (at least 1 byte)
  size_t bytes = 0;
  uint8_t* image = nullptr;  // headerBytes left for the caller, then a copy of the samples
};

enum class PayloadVerdict {
  kDecoded,
  kTooLong,  // the PCM would pass maxBytes: refused before decoding when the frame walk tells
             // the length, else once the block would grow past it
  kFailed,   // no memory
};

// Decodes src[0, srcBytes) to the PCM format `pcm` through `has`, a stream the caller opened
// from the payload's format to `pcm`, whose size estimate for the payload is estimateBytes.
PayloadVerdict DecodePayload(HACMSTREAM has, const uint8_t* src, size_t srcBytes,
                             size_t estimateBytes, const WAVEFORMATEX& pcm, size_t maxBytes,
                             size_t headerBytes, PayloadPcm* out);

}  // namespace Sonfold

#endif  // SONFOLD_PLATFORM_PAYLOAD_DECODE_H
