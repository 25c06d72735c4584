// The one walk over the chunks of a WAVE image, shared by the two loaders (over the image in
// memory) and the streaming conversion (over its input, read as the walk goes).
#ifndef SONFOLD_WAVE_CHUNK_WALK_H
#define SONFOLD_WAVE_CHUNK_WALK_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Sonfold {

// The bytes the walk reads.
class ChunkInput {
 public:
  virtual ~ChunkInput() = default;
  // Copies input bytes [pos, pos + bytes), all inside the input, to out; false on failure.
  virtual bool Copy(int64_t pos, void* out, size_t bytes) = 0;
};

// One chunk as the walk finds it: the declared length (or, when that cannot be honoured, the
// bytes up to the end of the input) and the payload bytes the input really holds.
struct FoundChunk {
  char tag[4];
  int64_t payloadPos;    // where the payload starts in the input
  int64_t lengthBytes;   // length the record stores for the chunk
  int64_t presentBytes;  // payload bytes inside the input, <= lengthBytes
};

// Checks "RIFF" and "WAVE" at the start of input[0, endBytes) and hands every chunk after them
// to `keep`, in order. NotRiff, NotWave, ReadError when the input fails, the first result of
// `keep` other than Success, or Success.
int32_t WalkChunks(ChunkInput* input, int64_t endBytes,
                   const std::function<int32_t(const FoundChunk&)>& keep);

}  // namespace Sonfold

#endif  // SONFOLD_WAVE_CHUNK_WALK_H
