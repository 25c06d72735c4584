/*
 * Turns the bytes of a format block into structs and back, field by field. Reading first copies
 * the block into a zero-filled buffer of the full struct's size and takes the fields from that
 * copy, so the field reads need no bounds checks. Writing goes straight to the caller's memory, so
 * there each field is checked against the room given.
 */
#include "platform/wave_format.h"

#include <cstring>

namespace Sonfold {
namespace {

// Reads fields at their offsets in a block that holds every field asked for.
struct FieldReader {
  const uint8_t* block;

  WORD Word(size_t offset) const { return ReadLE16(block + offset); }
  DWORD Dword(size_t offset) const { return ReadLE32(block + offset); }
};

// The first `bytes` bytes of a block of blockBytes bytes, zero past its end: a field the
// block holds only in part keeps the bytes it has.
template <size_t bytes>
struct Padded {
  uint8_t data[bytes] = {};

  // A null block is skipped whatever blockBytes says, leaving all zeros. With 17 bytes for an
  // 18-byte struct, byte 17 stays 0 and cbSize keeps just its low byte.
  Padded(const void* block, size_t blockBytes) {
    if (block != nullptr) {
      std::memcpy(data, block, blockBytes < bytes ? blockBytes : bytes);
    }
  }
};

// Writes one field at its offset, only when the block wholly holds it.
struct FieldWriter {
  uint8_t* block;
  size_t blockBytes;

  void Word(size_t offset, WORD value) const {
    // With 16 bytes of room, wBitsPerSample (14 + 2) still fits and cbSize (16 + 2) is left
    // untouched.
    if (offset + sizeof(WORD) <= blockBytes) {
      WriteLE16(block + offset, value);
    }
  }
  void Dword(size_t offset, DWORD value) const {
    if (offset + sizeof(DWORD) <= blockBytes) {
      WriteLE32(block + offset, value);
    }
  }
};

// The block behind `in` must hold 18 bytes from base on; nothing here checks it.
WAVEFORMATEX GetFields(const FieldReader& in, size_t base) {
  WAVEFORMATEX fmt{};
  fmt.wFormatTag = in.Word(base + offsetof(WAVEFORMATEX, wFormatTag));
  fmt.nChannels = in.Word(base + offsetof(WAVEFORMATEX, nChannels));
  fmt.nSamplesPerSec = in.Dword(base + offsetof(WAVEFORMATEX, nSamplesPerSec));
  fmt.nAvgBytesPerSec = in.Dword(base + offsetof(WAVEFORMATEX, nAvgBytesPerSec));
  fmt.nBlockAlign = in.Word(base + offsetof(WAVEFORMATEX, nBlockAlign));
  fmt.wBitsPerSample = in.Word(base + offsetof(WAVEFORMATEX, wBitsPerSample));
  fmt.cbSize = in.Word(base + offsetof(WAVEFORMATEX, cbSize));
  return fmt;
}

}  // namespace

WAVEFORMATEX ReadFormat(const void* block, size_t blockBytes) {
  const Padded<sizeof(WAVEFORMATEX)> bytes(block, blockBytes);
  return GetFields(FieldReader{bytes.data}, 0);
}

void WriteFormat(void* out, const WAVEFORMATEX& fmt, size_t outBytes) {
  // A null out gets a room of 0, so every field fails its check and the pointer is never used.
  const FieldWriter to{static_cast<uint8_t*>(out), out != nullptr ? outBytes : 0};
  to.Word(offsetof(WAVEFORMATEX, wFormatTag), fmt.wFormatTag);
  to.Word(offsetof(WAVEFORMATEX, nChannels), fmt.nChannels);
  to.Dword(offsetof(WAVEFORMATEX, nSamplesPerSec), fmt.nSamplesPerSec);
  to.Dword(offsetof(WAVEFORMATEX, nAvgBytesPerSec), fmt.nAvgBytesPerSec);
  to.Word(offsetof(WAVEFORMATEX, nBlockAlign), fmt.nBlockAlign);
  to.Word(offsetof(WAVEFORMATEX, wBitsPerSample), fmt.wBitsPerSample);
  to.Word(offsetof(WAVEFORMATEX, cbSize), fmt.cbSize);
}

MPEGLAYER3WAVEFORMAT ReadMpegFormat(const void* block, size_t blockBytes) {
  // Neither wFormatTag nor cbSize is consulted: a plain 18-byte block gives zeros from wID on.
  const Padded<sizeof(MPEGLAYER3WAVEFORMAT)> bytes(block, blockBytes);
  const FieldReader in{bytes.data};
  MPEGLAYER3WAVEFORMAT fmt{};
  fmt.wfx = GetFields(in, offsetof(MPEGLAYER3WAVEFORMAT, wfx));
  fmt.wID = in.Word(offsetof(MPEGLAYER3WAVEFORMAT, wID));
  fmt.fdwFlags = in.Dword(offsetof(MPEGLAYER3WAVEFORMAT, fdwFlags));
  fmt.nBlockSize = in.Word(offsetof(MPEGLAYER3WAVEFORMAT, nBlockSize));
  fmt.nFramesPerBlock = in.Word(offsetof(MPEGLAYER3WAVEFORMAT, nFramesPerBlock));
  fmt.nCodecDelay = in.Word(offsetof(MPEGLAYER3WAVEFORMAT, nCodecDelay));
  return fmt;
}

}  // namespace Sonfold
