#include "convert/pcm_image.h"

#include <cstring>

#include "platform/wave_format.h"

namespace Sonfold {
namespace {

// The largest sample count whose "RIFF" size (36 more) still fits 32 bits.
constexpr uint64_t kMaxRiffWaveBytes = 0xFFFFFFFFull - (kPcmHeaderBytes - 8);

void WriteLE64(uint8_t* p, uint64_t v) {
  WriteLE32(p, static_cast<uint32_t>(v));
  WriteLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

// "fmt " of 16 bytes at out: 24 bytes.
void WriteFmtChunk(uint8_t* out, const WAVEFORMATEX& fmt) {
  std::memcpy(out, "fmt ", 4);
  WriteLE32(out + 4, kFormatBytesWithoutSize);
  WriteFormat(out + 8, fmt, kFormatBytesWithoutSize);  // <-- a 16-byte PCM "fmt ": no cbSize
}

}  // namespace

void WritePcmHeader(uint8_t* out, const WAVEFORMATEX& fmt, int32_t waveBytes) {
  const auto fileBytes = static_cast<uint32_t>(waveBytes) + kPcmHeaderBytes;
  std::memcpy(out + 0, "RIFF", 4);
  WriteLE32(out + 4, fileBytes - 8);
  std::memcpy(out + 8, "WAVE", 4);
  WriteFmtChunk(out + 12, fmt);
  std::memcpy(out + 36, "data", 4);
  WriteLE32(out + 40, static_cast<uint32_t>(waveBytes));
}

size_t PcmHeaderBytes(uint64_t waveBytes) {
  return waveBytes <= kMaxRiffWaveBytes ? static_cast<size_t>(kPcmHeaderBytes) : kRf64HeaderBytes;
}

void WritePcmHeader64(uint8_t* out, const WAVEFORMATEX& fmt, uint64_t waveBytes) {
  if (waveBytes <= kMaxRiffWaveBytes) {
    const uint64_t riffBytes = waveBytes + kPcmHeaderBytes - 8;
    std::memcpy(out + 0, "RIFF", 4);
    WriteLE32(out + 4, static_cast<uint32_t>(riffBytes));
    std::memcpy(out + 8, "WAVE", 4);
    WriteFmtChunk(out + 12, fmt);
    std::memcpy(out + 36, "data", 4);
    WriteLE32(out + 40, static_cast<uint32_t>(waveBytes));
    return;
  }
  const uint64_t frames = fmt.nBlockAlign != 0 ? waveBytes / fmt.nBlockAlign : 0;
  std::memcpy(out + 0, "RF64", 4);
  WriteLE32(out + 4, 0xFFFFFFFFu);  // <-- the real size is in "ds64"
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "ds64", 4);
  WriteLE32(out + 16, 28);
  WriteLE64(out + 20, waveBytes + kRf64HeaderBytes - 8);  // the RIFF size
  WriteLE64(out + 28, waveBytes);                         // the "data" size
  WriteLE64(out + 36, frames);                            // the sample count
  WriteLE32(out + 44, 0);                                 // no table of other chunk sizes
  WriteFmtChunk(out + 48, fmt);
  std::memcpy(out + 72, "data", 4);
  WriteLE32(out + 76, 0xFFFFFFFFu);
}

}  // namespace Sonfold
