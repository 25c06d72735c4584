// The strict frame walk behind the parallel decode.
#include "platform/frame_index.h"

#include <cstring>

namespace Sonfold {
namespace mpg123 {
namespace {

// The header bits that must not change from frame to frame: sync, version, layer, CRC flag,
// sample rate, channel mode, copyright, original and emphasis. Bit rate, padding, the private
// bit and the mode extension may change.
constexpr uint32_t kFixedHeaderBits = 0xFFFF0CCF;

uint32_t ReadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct Header {
  bool lowSamplingFrequency;
  int channels;
  long rate;
  size_t frameBytes;
  size_t sideInfoBytes;
};

// Decodes a Layer III header without CRC; false for anything else or a reserved value.
bool ParseHeader(uint32_t head, Header* header, IndexVerdict* why) {
  *why = IndexVerdict::kBadHeader;
  const uint32_t version = (head >> 19) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
  const uint32_t layer = (head >> 17) & 3;    // 1 Layer III
  const uint32_t bitrateIndex = (head >> 12) & 15;
  const uint32_t rateIndex = (head >> 10) & 3;
  if ((head >> 21) != 0x7FF || version == 1 || layer != 1 || bitrateIndex == 0 ||
      bitrateIndex == 15 || rateIndex == 3 || (head & 3) == 2) {
    return false;
  }
  if (((head >> 16) & 1) == 0) {
    *why = IndexVerdict::kCrc;
    return false;
  }
  static const int kMpeg1Kbps[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                     112, 128, 160, 192, 224, 256, 320};
  static const int kMpeg2Kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const long kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  header->lowSamplingFrequency = !mpeg1;
  header->rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  header->channels = ((head >> 6) & 3) == 3 ? 1 : 2;
  const size_t padding = (head >> 9) & 1;
  const size_t bitsPerSecond =
      static_cast<size_t>(mpeg1 ? kMpeg1Kbps[bitrateIndex] : kMpeg2Kbps[bitrateIndex]) * 1000;
  const size_t rate = static_cast<size_t>(header->rate);
  header->frameBytes = (mpeg1 ? 144 : 72) * bitsPerSecond / rate + padding;
  header->sideInfoBytes =
      mpeg1 ? (header->channels == 1 ? 17 : 32) : (header->channels == 1 ? 9 : 17);
  *why = IndexVerdict::kIndexed;
  return true;
}

// The frame count an Info/Xing frame states, as libmpg123 reads it (0 when it states none).
uint32_t TagFrameCount(const uint8_t* body, size_t bodyBytes, size_t tagOffset) {
  if (tagOffset + 12 > bodyBytes || (ReadBE32(body + tagOffset + 4) & 1) == 0) {
    return 0;
  }
  return ReadBE32(body + tagOffset + 8);
}

size_t TagOffset(bool lowSamplingFrequency, int channels) {
  return channels == 2 ? (lowSamplingFrequency ? 17 : 32) : (lowSamplingFrequency ? 9 : 17);
}

}  // namespace

bool LooksLikeInfoFrame(const uint8_t* frame, size_t frameBytes, bool lowSamplingFrequency,
                        int channels) {
  // libmpg123 (check_lame_tag): the body after the header holds zeros from its third byte up
  // to the tag, then "Info" or "Xing", and room for the tag's flags.
  const uint8_t* body = frame + 4;
  const size_t bodyBytes = frameBytes - 4;
  const size_t tag = TagOffset(lowSamplingFrequency, channels);
  if (bodyBytes < tag + 8) {
    return false;
  }
  for (size_t i = 2; i < tag; ++i) {
    if (body[i] != 0) {
      return false;
    }
  }
  return std::memcmp(body + tag, "Info", 4) == 0 || std::memcmp(body + tag, "Xing", 4) == 0;
}

namespace {

// The fields of one granule and channel of the side information (no CRC) that tell whether
// libmpg123 decodes it from nothing, or rejects it.
struct GranuleFields {
  unsigned part23Length;
  bool windowSwitching;
  unsigned blockType;
};

// Side information after the header: main_data_begin, private bits, (MPEG-1) the scale factor
// selection, then per granule and channel part2_3_length (12 bits), big_values (9),
// global_gain (8), scalefac_compress (4, or 9 for MPEG-2 and 2.5), window_switching_flag (1),
// block_type (2, when switching) and the rest, 59 or 63 bits in all.
GranuleFields ReadGranule(const uint8_t* frame, bool lowSamplingFrequency, int channels,
                          size_t granule, size_t channel) {
  const uint8_t* side = frame + 4;
  auto bits = [side](size_t at, size_t count) {
    unsigned value = 0;
    for (size_t i = at; i < at + count; ++i) {
      value = (value << 1) | ((static_cast<unsigned>(side[i >> 3]) >> (7 - (i & 7))) & 1u);
    }
    return value;
  };
  const auto ch = static_cast<size_t>(channels);
  const size_t head = lowSamplingFrequency ? 8 + ch : 9 + (ch == 1 ? 5 : 3) + 4 * ch;
  const size_t perChannel = lowSamplingFrequency ? 63 : 59;
  const size_t at = head + (granule * ch + channel) * perChannel;
  const size_t switching = at + 29 + (lowSamplingFrequency ? 9 : 4);
  GranuleFields fields{};
  fields.part23Length = bits(at, 12);
  fields.windowSwitching = bits(switching, 1) != 0;
  fields.blockType = fields.windowSwitching ? bits(switching + 1, 2) : 0;
  return fields;
}

size_t Granules(bool lowSamplingFrequency) {
  return lowSamplingFrequency ? 1 : 2;
}

// libmpg123 (III_get_side_info) rejects window switching with block type 0, and then decodes
// nothing of the frame: its output is zeros and its synthesis filter does not move on.
bool SideInfoIsValid(const uint8_t* frame, bool lowSamplingFrequency, int channels) {
  for (size_t gr = 0; gr < Granules(lowSamplingFrequency); ++gr) {
    for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
      const GranuleFields fields = ReadGranule(frame, lowSamplingFrequency, channels, gr, c);
      if (fields.windowSwitching && fields.blockType == 0) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool FrameIsEmpty(const uint8_t* frame, bool lowSamplingFrequency, int channels) {
  if (!SideInfoIsValid(frame, lowSamplingFrequency, channels)) {
    return false;
  }
  for (size_t gr = 0; gr < Granules(lowSamplingFrequency); ++gr) {
    for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
      // libmpg123 zeros a granule without Huffman bits whatever else it states.
      if (ReadGranule(frame, lowSamplingFrequency, channels, gr, c).part23Length != 0) {
        return false;
      }
    }
  }
  return true;
}

IndexVerdict BuildFrameIndex(const uint8_t* data, size_t bytes, FrameIndex* index,
                             size_t maxFrames) {
  *index = FrameIndex{};
  if (bytes < 4) {
    return IndexVerdict::kNoFrameAtStart;
  }
  const uint32_t first = ReadBE32(data);
  Header header{};
  IndexVerdict why = IndexVerdict::kIndexed;
  if (!ParseHeader(first, &header, &why)) {
    return why == IndexVerdict::kCrc ? why : IndexVerdict::kNoFrameAtStart;
  }
  index->rate = header.rate;
  index->channels = header.channels;
  index->lowSamplingFrequency = header.lowSamplingFrequency;
  index->samplesPerFrame = header.lowSamplingFrequency ? 576 : 1152;
  index->sideInfoBytes = header.sideInfoBytes;
  const unsigned reservoirLimit = header.lowSamplingFrequency ? 255 : 511;

  size_t at = 0;
  uint64_t mainDataSeen = 0;   // main data bytes of the audio frames before this one
  unsigned previousReach = 0;  // how far back the previous frame's main data starts, plus its own
  while (at < bytes) {
    if (bytes - at < 4) {
      return IndexVerdict::kJunkBetween;
    }
    const uint32_t head = ReadBE32(data + at);
    if ((head & kFixedHeaderBits) != (first & kFixedHeaderBits)) {
      return (head >> 21) == 0x7FF ? IndexVerdict::kHeaderChange : IndexVerdict::kJunkBetween;
    }
    if (!ParseHeader(head, &header, &why)) {
      return why;
    }
    if (header.frameBytes > bytes - at) {
      return IndexVerdict::kCutLastFrame;
    }
    if (at == 0 &&
        LooksLikeInfoFrame(data, header.frameBytes, header.lowSamplingFrequency, header.channels)) {
      index->infoFrame = true;
      index->tagFrames = TagFrameCount(data + 4, header.frameBytes - 4,
                                       TagOffset(header.lowSamplingFrequency, header.channels));
      at += header.frameBytes;
      continue;
    }
    // main_data_begin: the first 9 (MPEG-1) or 8 bits of the side information.
    const uint8_t* side = data + at + 4;
    const unsigned back = header.lowSamplingFrequency
                              ? side[0]
                              : (static_cast<unsigned>(side[0]) << 1) | (side[1] >> 7);
    const auto mainData = static_cast<unsigned>(header.frameBytes - 4 - header.sideInfoBytes);
    // The main data of a frame must start inside what the stream has delivered, and no
    // earlier than the previous frame's: libmpg123 keeps exactly that much.
    if (back > mainDataSeen || back > previousReach || back > reservoirLimit) {
      return IndexVerdict::kReservoir;
    }
    if (!SideInfoIsValid(data + at, header.lowSamplingFrequency, header.channels)) {
      return IndexVerdict::kBadSideInfo;
    }
    if (index->offsets.size() == maxFrames) {
      return IndexVerdict::kTooLong;
    }
    index->offsets.push_back(static_cast<uint32_t>(at));
    index->reservoirBack.push_back(static_cast<uint16_t>(back));
    index->mainDataBytes.push_back(static_cast<uint16_t>(mainData));
    mainDataSeen += mainData;
    previousReach = back + mainData;
    at += header.frameBytes;
  }
  index->offsets.push_back(static_cast<uint32_t>(at));
  return IndexVerdict::kIndexed;
}

}  // namespace mpg123
}  // namespace Sonfold
