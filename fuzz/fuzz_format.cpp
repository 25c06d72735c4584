// Fuzzed "fmt " blocks (tag forced to MPEG Layer-3, any length, cbSize and extension) around a
// valid MPEG payload taken from the fixtures; the first byte picks the payload.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/wave_format.h"

namespace {

std::vector<SonfoldFuzz::Bytes> g_payloads;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* name :
       {"mpeg1_stereo_cbr_fact.wav", "mpeg25_mono_cbr.wav", "mpeg2_mono_vbr.wav"}) {
    SonfoldFuzz::Bytes payload = SonfoldTest::DataPayload(SonfoldTest::Fixture(name));
    if (payload.empty()) {
      std::fprintf(stderr, "fuzz_format: no MPEG payload in %s\n",
                   SonfoldTest::FixturePath(name).c_str());
      std::abort();
    }
    g_payloads.push_back(std::move(payload));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > SonfoldFuzz::kMaxKeptChunkBytes) {
    return -1;
  }
  const SonfoldFuzz::Bytes& payload = g_payloads[data[0] % g_payloads.size()];
  SonfoldFuzz::Bytes format(data + 1, data + size);
  if (format.size() < 2) {
    format.resize(2);
  }
  format[0] = 0x55;
  format[1] = 0x00;
  const SonfoldFuzz::Bytes wave =
      SonfoldTest::WaveBuilder().Chunk("fmt ", format).Chunk("data", payload).Build();

  const SonfoldFuzz::Outcome o = SonfoldFuzz::CheckLoad(wave.data(), wave.size());
  SONFOLD_CHECK1(o.loadedTag == 0x55, o.loadedTag);
  if (o.result == 0) {
    // The PCM format keeps the source's channels and rate, read as the record reads them.
    const Sonfold::WAVEFORMATEX source = Sonfold::ReadFormat(format.data(), format.size());
    SONFOLD_CHECK2(o.converted.format.nChannels == source.nChannels, o.converted.format.nChannels,
                   source.nChannels);
    SONFOLD_CHECK2(o.converted.format.nSamplesPerSec == source.nSamplesPerSec,
                   o.converted.format.nSamplesPerSec, source.nSamplesPerSec);
  }
  return 0;
}
