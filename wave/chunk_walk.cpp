// The chunk walk that both loaders share: it reads the record's own file image.
#include <cstdint>
#include <cstring>

#include "platform/mp3topcm_error.h"
#include "wave/chunk_walk.h"
#include "wave/format_block.h"
#include "platform/heap_block.h"
#include "wave/wave_data.h"

namespace Sonfold {
namespace {

constexpr size_t kChunkHeaderBytes = 8;
constexpr int64_t kMaxPosition = 0x7FFFFFFF;  // positions are signed 32-bit in the format

bool TagIs(const uint8_t* p, const char (&tag)[5]) {
  return std::memcmp(p, tag, 4) == 0;
}

// The input as the walk reads it: a few bytes at a time, and the first failure kept.
class Bytes {
 public:
  Bytes(ChunkInput* input, int64_t endBytes) : input_(input), end_(endBytes) {}
  int64_t end() const { return end_; }
  bool failed() const { return failed_; }
  // Copies [pos, pos + count) when the input holds it all; false when it does not or fails.
  bool Get(int64_t pos, size_t count, uint8_t* out) {
    if (pos < 0 || end_ - pos < static_cast<int64_t>(count) || failed_) {
      return false;
    }
    failed_ = !input_->Copy(pos, out, count);
    return !failed_;
  }

 private:
  ChunkInput* input_;
  int64_t end_;
  bool failed_ = false;
};

// One chunk as the walk sees it.
struct Chunk {
  uint8_t tag[4];
  int64_t payloadPos;
  int64_t lengthBytes;   // length the record stores for the chunk
  int64_t presentBytes;  // payload bytes inside the input, <= lengthBytes
  bool runsToEnd;        // the length was negative or past 2^31 - 1: the walk ends here
};

// Whether the input holds four printable ASCII bytes at pos, as every chunk tag is.
bool StartsTag(Bytes& in, int64_t pos) {
  uint8_t tag[4];
  if (!in.Get(pos, 4, tag)) {
    return false;
  }
  for (const uint8_t byte : tag) {
    if (byte < 0x20 || byte > 0x7E) {
      return false;
    }
  }
  return true;
}

// How much a chunk header that could start at pos looks like one: 0 without a tag, 1 with a
// tag, 2 when the input also holds its length, 3 when another tag (or the end) follows it.
int HeaderLikeness(Bytes& in, int64_t pos) {
  if (!StartsTag(in, pos)) {
    return 0;
  }
  uint8_t header[kChunkHeaderBytes];
  if (!in.Get(pos, kChunkHeaderBytes, header)) {
    return 1;
  }
  const int64_t declared = static_cast<int32_t>(ReadLE32(header + 4));
  if (declared < 0 || declared > in.end() - pos - static_cast<int64_t>(kChunkHeaderBytes)) {
    return 1;
  }
  const int64_t next = pos + static_cast<int64_t>(kChunkHeaderBytes) + declared;
  const bool chains = next + 1 >= in.end() || StartsTag(in, next) || StartsTag(in, next + 1);
  return chains ? 3 : 2;
}

// A "data" chunk that declares nothing although bytes that start no chunk follow it is a
// recording whose writer never came back to fix the length: it runs to the end of the input.
bool IsUnfinishedData(Bytes& in, const uint8_t* tag, int64_t pos, int64_t declared) {
  const int64_t payloadPos = pos + static_cast<int64_t>(kChunkHeaderBytes);
  return declared == 0 && TagIs(tag, "data") && payloadPos < in.end() && !StartsTag(in, payloadPos);
}

// Reads the header at pos; false when fewer than 8 bytes are left for it.
bool ReadChunk(Bytes& in, int64_t pos, Chunk* chunk) {
  uint8_t header[kChunkHeaderBytes];
  if (!in.Get(pos, kChunkHeaderBytes, header)) {
    return false;
  }
  const int64_t declared = static_cast<int32_t>(ReadLE32(header + 4));
  const int64_t payloadPos = pos + static_cast<int64_t>(kChunkHeaderBytes);
  const int64_t available = in.end() - payloadPos;
  std::memcpy(chunk->tag, header, 4);
  chunk->payloadPos = payloadPos;
  chunk->runsToEnd = declared < 0 || payloadPos + declared > kMaxPosition ||
                     IsUnfinishedData(in, header, pos, declared);
  chunk->lengthBytes = chunk->runsToEnd ? available : declared;
  chunk->presentBytes = chunk->lengthBytes < available ? chunk->lengthBytes : available;
  return true;
}

// Where the chunk after an odd payload ending at pos begins. RIFF pads odd payloads to even,
// but writers pad with any byte (0, a space, 0xFF) or leave the pad out. A zero is always the
// pad, as no tag starts with one; any other byte is skipped when a header after it looks more
// like one than a header at pos.
int64_t SkipPad(Bytes& in, int64_t pos) {
  uint8_t pad = 0;
  if (!in.Get(pos, 1, &pad)) {
    return pos;
  }
  if (pad == 0) {
    return pos + 1;
  }
  const bool padded = HeaderLikeness(in, pos + 1) > HeaderLikeness(in, pos);
  return padded ? pos + 1 : pos;
}

// The record's own file image.
class ImageInput final : public ChunkInput {
 public:
  explicit ImageInput(const uint8_t* image) : image_(image) {}
  bool Copy(int64_t pos, void* out, size_t bytes) override {
    std::memcpy(out, image_ + pos, bytes);
    return true;
  }

 private:
  const uint8_t* image_;
};

}  // namespace

int32_t WalkChunks(ChunkInput* input, int64_t endBytes,
                   const std::function<int32_t(const FoundChunk&)>& keep) {
  Bytes in(input, endBytes);
  uint8_t head[12];
  if (!in.Get(0, 4, head) || !TagIs(head, "RIFF")) {
    return in.failed() ? ReadError : NotRiff;
  }
  if (!in.Get(0, 12, head) || !TagIs(head + 8, "WAVE")) {
    return in.failed() ? ReadError : NotWave;
  }
  Chunk chunk;
  for (int64_t pos = 12; ReadChunk(in, pos, &chunk);) {
    if (in.failed()) {
      return ReadError;
    }
    FoundChunk found;
    std::memcpy(found.tag, chunk.tag, 4);
    found.payloadPos = chunk.payloadPos;
    found.lengthBytes = chunk.lengthBytes;
    found.presentBytes = chunk.presentBytes;
    const int32_t kept = keep(found);
    if (kept != Success) {
      return kept;
    }
    if (chunk.runsToEnd) {
      break;
    }
    pos += static_cast<int64_t>(kChunkHeaderBytes) + chunk.lengthBytes;
    if ((chunk.lengthBytes & 1) != 0) {
      pos = SkipPad(in, pos);
    }
  }
  return in.failed() ? ReadError : Success;
}

int32_t CWaveData::WalkImage() {
  ImageInput input(pFileData);
  return WalkChunks(&input, lFileSize, [this](const FoundChunk& chunk) {
    const uint8_t* tag = reinterpret_cast<const uint8_t*>(chunk.tag);
    return KeepChunk(tag, pFileData + chunk.payloadPos, chunk.presentBytes, chunk.lengthBytes)
               ? Success
               : Failed;
  });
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
