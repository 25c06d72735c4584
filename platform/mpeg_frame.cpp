// The MPEG audio frame header and the Info/Xing tag.
#include "platform/mpeg_frame.h"

#include <cstring>
#include <initializer_list>

namespace Sonfold {
namespace mpg123 {
namespace {

uint32_t ReadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool IsInfoName(const uint8_t* p) {
  return std::memcmp(p, "Info", 4) == 0 || std::memcmp(p, "Xing", 4) == 0;
}

}  // namespace

bool ReadMpegHeader(const uint8_t* p, MpegHeader* header) {
  const uint32_t head = ReadBE32(p);
  const uint32_t version = (head >> 19) & 3;    // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
  const uint32_t layerBits = (head >> 17) & 3;  // 3 Layer I, 2 Layer II, 1 Layer III
  const uint32_t bitrateIndex = (head >> 12) & 15;
  const uint32_t rateIndex = (head >> 10) & 3;
  if ((head >> 21) != 0x7FF || version == 1 || layerBits == 0 || bitrateIndex == 15 ||
      rateIndex == 3 || (head & 3) == 2) {
    return false;
  }
  static const int kMpeg1Kbps[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                     112, 128, 160, 192, 224, 256, 320};
  static const int kMpeg2Kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const long kRates[3] = {44100, 48000, 32000};
  MpegHeader h;
  h.mpeg1 = version == 3;
  h.lowSamplingFrequency = !h.mpeg1;
  h.layer = static_cast<int>(4 - layerBits);
  h.crc = ((head >> 16) & 1) == 0;
  h.freeFormat = bitrateIndex == 0;
  h.rate = kRates[rateIndex] >> (h.mpeg1 ? 0 : version == 2 ? 1 : 2);
  h.channels = ((head >> 6) & 3) == 3 ? 1 : 2;
  h.samplesPerFrame = h.mpeg1 ? 1152 : 576;
  h.sideInfoBytes = SideInfoBytes(h.lowSamplingFrequency, h.channels);
  if (h.layer == 3 && !h.freeFormat) {
    const size_t padding = (head >> 9) & 1;
    const size_t bitsPerSecond =
        static_cast<size_t>(h.mpeg1 ? kMpeg1Kbps[bitrateIndex] : kMpeg2Kbps[bitrateIndex]) * 1000;
    h.frameBytes = (h.mpeg1 ? 144 : 72) * bitsPerSecond / static_cast<size_t>(h.rate) + padding;
  }
  *header = h;
  return true;
}

bool LooksLikeInfoFrame(const uint8_t* frame, size_t frameBytes, bool lowSamplingFrequency,
                        int channels) {
  const uint8_t* body = frame + 4;
  const size_t bodyBytes = frameBytes - 4;
  const size_t tag = SideInfoBytes(lowSamplingFrequency, channels);
  if (bodyBytes < tag + 8) {
    return false;
  }
  for (size_t i = 2; i < tag; ++i) {
    if (body[i] != 0) {
      return false;
    }
  }
  return IsInfoName(body + tag);
}

uint32_t InfoFrameCount(const uint8_t* frame, size_t frameBytes, bool lowSamplingFrequency,
                        int channels) {
  const uint8_t* body = frame + 4;
  const size_t tag = SideInfoBytes(lowSamplingFrequency, channels);
  if (tag + 12 > frameBytes - 4 || (ReadBE32(body + tag + 4) & 1) == 0) {
    return 0;
  }
  return ReadBE32(body + tag + 8);
}

uint32_t StatedFrameCount(const uint8_t* in, size_t bytes) {
  // A Layer III frame header: sync, any version but the reserved one, layer bits 01.
  if (bytes < 4 || in[0] != 0xFF || (in[1] & 0xE6) != 0xE2 || (in[1] & 0x18) == 0x08) {
    return 0;
  }
  const bool lowSamplingFrequency = (in[1] & 0x18) != 0x18;
  const int channels = (in[3] >> 6) == 3 ? 1 : 2;
  for (const size_t crc : {size_t{0}, size_t{2}}) {
    const size_t tag = 4 + SideInfoBytes(lowSamplingFrequency, channels) + crc;
    if (tag + 12 <= bytes && IsInfoName(in + tag) && (ReadBE32(in + tag + 4) & 1) != 0) {
      return ReadBE32(in + tag + 8);
    }
  }
  return 0;
}

}  // namespace mpg123
}  // namespace Sonfold
