#include "convert/pcm_image.h"

#include <cstring>

#include "platform/wave_format.h"

namespace Sonfold {

void WritePcmHeader(uint8_t* out, const WAVEFORMATEX& fmt, int32_t waveBytes) {
  const auto fileBytes = static_cast<uint32_t>(waveBytes) + kPcmHeaderBytes;
  std::memcpy(out + 0, "RIFF", 4);
  WriteLE32(out + 4, fileBytes - 8);
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "fmt ", 4);
  WriteLE32(out + 16, kFormatBytesWithoutSize);
  WriteFormat(out + 20, fmt, kFormatBytesWithoutSize);  // <-- a 16-byte PCM "fmt ": no cbSize
  std::memcpy(out + 36, "data", 4);
  WriteLE32(out + 40, static_cast<uint32_t>(waveBytes));
}

}  // namespace Sonfold
