// A fixed, valid MPEG Layer-3 "fmt " around a fuzzed "data" payload: the first byte picks one
// of the fixtures' formats, the rest is the payload.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > SonfoldFuzz::kMaxKeptChunkBytes) {
    return -1;
  }
  const SonfoldFuzz::Mp3Header& h =
      SonfoldFuzz::kMp3Headers[data[0] % SonfoldFuzz::kMp3HeaderCount];
  const SonfoldFuzz::Bytes wave =
      SonfoldTest::WaveBuilder()
          .Chunk("fmt ", SonfoldTest::Mp3Format(h.channels, h.rate, h.avgBytes, h.blockAlign,
                                                h.flags, h.blockSize))
          .Chunk("data", SonfoldFuzz::Bytes(data + 1, data + size))
          .Build();

  const SonfoldFuzz::Outcome o = SonfoldFuzz::CheckLoad(wave.data(), wave.size());
  // A valid format always has a PCM counterpart: only undecodable frames fail.
  SONFOLD_CHECK1(o.result == 0 || o.result == 4, o.result);
  if (o.result == 0) {
    SONFOLD_CHECK2(o.converted.format.nChannels == h.channels, o.converted.format.nChannels,
                   h.channels);
    SONFOLD_CHECK2(o.converted.format.nSamplesPerSec == h.rate, o.converted.format.nSamplesPerSec,
                   h.rate);
    // Frames that yield no audio are a failure, not an empty success.
    SONFOLD_CHECK1(size == 1 || o.converted.waveSize > 0, size);
  }
  return 0;
}
