// Writes the seed corpora of the fuzz targets from the test fixtures and the bundled sample:
//   fuzz_seeds OUT_DIR WAVE_FILE... [STREAM.mp3...]
// corpus-parallel gets every raw stream (.mp3) and every MPEG payload, each behind two
// selectors (even segments; segments of two frames).
// corpus-load and corpus-twins get each file whole, corpus-c_api each file behind a script of
// calls, corpus-reader each file behind three selectors (memory, callbacks, forward-only);
// corpus-convert gets each MPEG payload behind the selector of the format it was made with;
// corpus-format gets each of the three payloads' selectors with the fixture's own format block and
// a few cut or stretched ones.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "hostile_input.h"

using SonfoldFuzz::Bytes;

namespace {

bool WriteSeed(const std::string& dir, const std::string& name, const Bytes& bytes) {
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/seed-" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Inputs that once cost the decoder time or lost audio: whole files for corpus-load and
// corpus-twins, payloads behind the selector of the format they need for corpus-convert.
bool WriteHostileSeeds(const std::string& out, const Bytes& mp3) {
  using namespace SonfoldTest;
  const Bytes frame = Frames(mp3, 5, 1);
  constexpr uint8_t kStereo44100 = 0;  // kMp3Headers[0]
  constexpr uint8_t kMono8000 = 3;     // kMp3Headers[3]: resampled from 44100 Hz
  struct Payload {
    const char* name;
    uint8_t selector;
    Bytes bytes;
  };
  const Payload payloads[] = {
      {"frame-then-id3v1", kStereo44100, Concat(frame, Id3v1Tag())},
      {"frame-then-ape", kStereo44100, Concat(frame, ApeTag())},
      {"frame-then-zeros", kStereo44100, Concat(frame, Bytes(128, 0))},
      {"noise-after-frames", kStereo44100, Concat(mp3, RandomBytes(4096, 11))},
      {"forged-count-across-pieces", kMono8000,
       Concat(Bytes(16364, 0), WithInfoFrameCount(mp3, 0xFFFFFFFFu))},
  };
  bool ok = true;
  for (const Payload& p : payloads) {
    Bytes seed = {p.selector};
    seed.insert(seed.end(), p.bytes.begin(), p.bytes.end());
    ok = WriteSeed(out + "/corpus-convert", std::string("hostile-") + p.name, seed) && ok;
  }
  // 86 bytes whose "data" chunk declares just under 2 GiB.
  const Bytes declared = WaveBuilder()
                             .Chunk("fmt ", Mp3Format(2, 44100, 16000, 1, 0, 417))
                             .RawChunk("data", 0x7FFFFF9Bu, Bytes(28, 0))
                             .Build();
  ok = WriteSeed(out + "/corpus-load", "hostile-two-gib-declared", declared) && ok;
  ok = WriteSeed(out + "/corpus-twins", "hostile-two-gib-declared", declared) && ok;
  return ok;
}

// fuzz_parallel's input: a selector byte (threads and split points), then the stream.
bool WriteParallelSeeds(const std::string& out, const std::string& name, const Bytes& stream) {
  bool ok = true;
  for (const uint8_t selector : {uint8_t{0x03}, uint8_t{0x93}}) {
    Bytes seed = {selector};
    seed.insert(seed.end(), stream.begin(), stream.end());
    ok = WriteSeed(out + "/corpus-parallel", name + "-" + std::to_string(selector), seed) && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT_DIR WAVE_FILE...\n");
    return 64;
  }
  const std::string out = argv[1];
  mkdir(out.c_str(), 0755);
  // The payloads fuzz_format picks from, in its order.
  const char* formatPayloads[] = {"mpeg1_stereo_cbr_fact.wav", "mpeg25_mono_cbr.wav",
                                  "mpeg2_mono_vbr.wav"};
  bool ok = true;
  for (int i = 2; i < argc; ++i) {
    const std::string name = BaseName(argv[i]);
    const Bytes wave = SonfoldTest::ReadFile(argv[i]);
    if (wave.empty()) {
      std::fprintf(stderr, "fuzz_seeds: cannot read %s\n", argv[i]);
      return 1;
    }
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp3") == 0) {
      ok = WriteParallelSeeds(out, name, wave) && ok;
      continue;
    }
    if (name == "mpeg1_stereo_cbr_fact.wav") {
      ok = WriteHostileSeeds(out, SonfoldTest::ChunkPayload(wave, "data")) && ok;
    }
    ok = WriteSeed(out + "/corpus-load", name, wave) && ok;
    ok = WriteSeed(out + "/corpus-twins", name, wave) && ok;
    // A script of C calls over the three handle slots (see fuzz_c_api.cpp), then the file.
    Bytes script = {0x82, 0x0B, 0x03, 0x06, 0x0B, 0x14, 0x1B, 0x97, 0x1B,
                    0x01, 0x0B, 0x82, 0x00, 0x85, 0x0B, 0x0A, 0x08, 0x09};
    script.insert(script.begin(), static_cast<uint8_t>(script.size() - 1));
    script.insert(script.end(), wave.begin(), wave.end());
    ok = WriteSeed(out + "/corpus-c_api", name, script) && ok;
    // Reads of 1152 frames and three seeks: over memory, over callbacks, without a seek.
    for (const uint8_t selector : {uint8_t{0x1B}, uint8_t{0x5D}, uint8_t{0xDA}}) {
      Bytes seed = {selector};
      seed.insert(seed.end(), wave.begin(), wave.end());
      ok = WriteSeed(out + "/corpus-reader", name + "-" + std::to_string(selector), seed) && ok;
    }

    const Bytes format = SonfoldTest::ChunkPayload(wave, "fmt ");
    const Bytes data = SonfoldTest::ChunkPayload(wave, "data");
    if (format.size() < 8 || SonfoldTest::GetLE16(format.data()) != 0x55) {
      continue;
    }
    const uint16_t channels = SonfoldTest::GetLE16(format.data() + 2);
    const uint32_t rate = SonfoldTest::GetLE32(format.data() + 4);
    for (size_t h = 0; h < SonfoldFuzz::kMp3HeaderCount; ++h) {
      if (SonfoldFuzz::kMp3Headers[h].channels == channels &&
          SonfoldFuzz::kMp3Headers[h].rate == rate) {
        Bytes seed = {static_cast<uint8_t>(h)};
        seed.insert(seed.end(), data.begin(), data.end());
        ok = WriteSeed(out + "/corpus-convert", name, seed) && ok;
        ok = WriteParallelSeeds(out, name, data) && ok;
        break;
      }
    }
    for (size_t p = 0; p < sizeof(formatPayloads) / sizeof(formatPayloads[0]); ++p) {
      if (name != formatPayloads[p]) {
        continue;
      }
      const auto selector = static_cast<uint8_t>(p);
      Bytes whole = {selector};
      whole.insert(whole.end(), format.begin(), format.end());
      ok = WriteSeed(out + "/corpus-format", name, whole) && ok;
      for (size_t cut : {2u, 14u, 16u, 18u}) {
        if (cut < whole.size()) {
          ok = WriteSeed(out + "/corpus-format", name + "-cut" + std::to_string(cut),
                         Bytes(whole.begin(), whole.begin() + static_cast<long>(cut) + 1)) &&
               ok;
        }
      }
      Bytes longExtension = whole;
      if (longExtension.size() >= 19) {
        longExtension[17] = 0xFF;  // cbSize 0xFFFF, far past the block
        longExtension[18] = 0xFF;
        ok = WriteSeed(out + "/corpus-format", name + "-cbsize", longExtension) && ok;
      }
    }
  }
  return ok ? 0 : 1;
}
