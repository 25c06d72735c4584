#include "platform/wave_format.h"

namespace Sonfold {
namespace {

// Reads one field at its offset; a field the block does not wholly hold reads as zero.
struct FieldReader {
  const uint8_t* block;
  size_t blockBytes;

  WORD Word(size_t offset) const {
    return offset + sizeof(WORD) <= blockBytes ? ReadLE16(block + offset) : WORD{0};
  }
  DWORD Dword(size_t offset) const {
    return offset + sizeof(DWORD) <= blockBytes ? ReadLE32(block + offset) : DWORD{0};
  }
};

// Writes one field at its offset, only when the block wholly holds it.
struct FieldWriter {
  uint8_t* block;
  size_t blockBytes;

  void Word(size_t offset, WORD value) const {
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
  const FieldReader in{static_cast<const uint8_t*>(block), block != nullptr ? blockBytes : 0};
  return GetFields(in, 0);
}

void WriteFormat(void* out, const WAVEFORMATEX& fmt, size_t outBytes) {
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
  const FieldReader in{static_cast<const uint8_t*>(block), block != nullptr ? blockBytes : 0};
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
