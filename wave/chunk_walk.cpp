// The chunk walk that both loaders share: it reads the record's own file image.
#include <cstdint>
#include <cstring>

#include "platform/mp3topcm_error.h"
#include "wave/format_block.h"
#include "wave/heap_block.h"
#include "wave/wave_data.h"

namespace Sonfold {
namespace {

constexpr int64_t kChunkHeaderBytes = 8;
constexpr int64_t kMaxPosition = 0x7FFFFFFF;  // positions are signed 32-bit in the format

bool TagIs(const uint8_t* p, const char (&tag)[5]) {
  return std::memcmp(p, tag, 4) == 0;
}

// One chunk as the walk sees it: the declared length (or, when that cannot be honoured,
// the bytes up to the end of the input) and the payload bytes the input really holds.
struct Chunk {
  const uint8_t* tag;
  const uint8_t* payload;
  int64_t lengthBytes;   // length the record stores for the chunk
  int64_t presentBytes;  // payload bytes inside the input, <= lengthBytes
  bool runsToEnd;        // the length was negative or past 2^31 - 1: the walk ends here
};

// Whether the input holds four printable ASCII bytes at pos, as every chunk tag is.
bool StartsTag(const uint8_t* in, int64_t endBytes, int64_t pos) {
  if (endBytes - pos < 4) {
    return false;
  }
  for (int64_t i = 0; i < 4; ++i) {
    if (in[pos + i] < 0x20 || in[pos + i] > 0x7E) {
      return false;
    }
  }
  return true;
}

// How much a chunk header that could start at pos looks like one: 0 without a tag, 1 with a
// tag, 2 when the input also holds its length, 3 when another tag (or the end) follows it.
int HeaderLikeness(const uint8_t* in, int64_t endBytes, int64_t pos) {
  if (!StartsTag(in, endBytes, pos)) {
    return 0;
  }
  if (endBytes - pos < kChunkHeaderBytes) {
    return 1;
  }
  const int64_t declared = static_cast<int32_t>(ReadLE32(in + pos + 4));
  if (declared < 0 || declared > endBytes - pos - kChunkHeaderBytes) {
    return 1;
  }
  const int64_t next = pos + kChunkHeaderBytes + declared;
  const bool chains =
      next + 1 >= endBytes || StartsTag(in, endBytes, next) || StartsTag(in, endBytes, next + 1);
  return chains ? 3 : 2;
}

// A "data" chunk that declares nothing although bytes that start no chunk follow it is a
// recording whose writer never came back to fix the length: it runs to the end of the input.
bool IsUnfinishedData(const uint8_t* in, int64_t endBytes, int64_t pos, int64_t declared) {
  const int64_t payloadPos = pos + kChunkHeaderBytes;
  return declared == 0 && TagIs(in + pos, "data") && payloadPos < endBytes &&
         !StartsTag(in, endBytes, payloadPos);
}

// Reads the header at pos; false when fewer than 8 bytes are left for it.
bool ReadChunk(const uint8_t* in, int64_t endBytes, int64_t pos, Chunk* chunk) {
  if (endBytes - pos < kChunkHeaderBytes) {
    return false;
  }
  const int64_t declared = static_cast<int32_t>(ReadLE32(in + pos + 4));
  const int64_t payloadPos = pos + kChunkHeaderBytes;
  const int64_t available = endBytes - payloadPos;
  chunk->tag = in + pos;
  chunk->payload = in + payloadPos;
  chunk->runsToEnd = declared < 0 || payloadPos + declared > kMaxPosition ||
                     IsUnfinishedData(in, endBytes, pos, declared);
  chunk->lengthBytes = chunk->runsToEnd ? available : declared;
  chunk->presentBytes = chunk->lengthBytes < available ? chunk->lengthBytes : available;
  return true;
}

// Where the chunk after an odd payload ending at pos begins. RIFF pads odd payloads to even,
// but writers pad with any byte (0, a space, 0xFF) or leave the pad out. A zero is always the
// pad, as no tag starts with one; any other byte is skipped when a header after it looks more
// like one than a header at pos.
int64_t SkipPad(const uint8_t* in, int64_t endBytes, int64_t pos) {
  if (pos >= endBytes) {
    return pos;
  }
  if (in[pos] == 0) {
    return pos + 1;
  }
  const bool padded = HeaderLikeness(in, endBytes, pos + 1) > HeaderLikeness(in, endBytes, pos);
  return padded ? pos + 1 : pos;
}

}  // namespace

int32_t CWaveData::WalkImage() {
  const uint8_t* in = pFileData;
  const int64_t endBytes = lFileSize;
  if (endBytes < 4 || !TagIs(in, "RIFF")) {
    return NotRiff;
  }
  if (endBytes < 12 || !TagIs(in + 8, "WAVE")) {
    return NotWave;
  }
  Chunk chunk;
  for (int64_t pos = 12; ReadChunk(in, endBytes, pos, &chunk);) {
    if (!KeepChunk(chunk.tag, chunk.payload, chunk.presentBytes, chunk.lengthBytes)) {
      return Failed;
    }
    if (chunk.runsToEnd) {
      break;
    }
    pos += kChunkHeaderBytes + chunk.lengthBytes;
    if ((chunk.lengthBytes & 1) != 0) {
      pos = SkipPad(in, endBytes, pos);
    }
  }
  return Success;
}

bool CWaveData::KeepChunk(const uint8_t* tag, const uint8_t* payload, int64_t presentBytes,
                          int64_t lengthBytes) {
  const size_t present = static_cast<size_t>(presentBytes);
  const size_t length = static_cast<size_t>(lengthBytes);
  if (TagIs(tag, "fmt ")) {
    FreeBlock(pFormat);
    lFormatSize = 0;
    pFormat = NewBlock<WAVEFORMATEX>(FormatBlockBytes(length), payload, present);
    if (pFormat == nullptr) {
      return false;
    }
    lFormatSize = static_cast<int32_t>(lengthBytes);
  } else if (TagIs(tag, "data")) {
    FreeBlock(pWaveData);
    lWaveSize = 0;
    lWaveBytesPresent = 0;
    pWaveData = NewBlock<char>(length + 1, payload, present);  // <-- one zero byte follows
    if (pWaveData == nullptr) {
      return false;
    }
    lWaveSize = static_cast<int32_t>(lengthBytes);
    lWaveBytesPresent = static_cast<int32_t>(presentBytes);
  } else if (TagIs(tag, "fact")) {
    uint8_t count[4];
    WriteLE32(count, dwAllSamples);
    std::memcpy(count, payload, present < 4 ? present : 4);  // <-- unreached bytes are kept
    dwAllSamples = ReadLE32(count);
  }
  return true;
}

}  // namespace Sonfold
