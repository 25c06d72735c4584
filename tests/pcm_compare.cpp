// Compares two 16-bit PCM WAVE files sample value by sample value, for scripts/cpu-dispatch:
//   sonfold_pcm_compare A.wav B.wav [MOST]
// Prints one line: the values each holds, how many differ and the largest difference. Exits 0
// when both have the same "fmt " chunk and length and no value differs by more than MOST
// (default 1), 1 when they do, 2 when a file cannot be read as a 16-bit PCM WAVE.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

using SonfoldTest::Bytes;

bool IsPcm16(const Bytes& format) {
  return format.size() >= 16 && SonfoldTest::GetLE16(format.data()) == 1 &&
         SonfoldTest::GetLE16(format.data() + 14) == 16;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s A.wav B.wav [MOST]\n", argv[0]);
    return 2;
  }
  const long most = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 1;
  const Bytes a = SonfoldTest::ReadFile(argv[1]);
  const Bytes b = SonfoldTest::ReadFile(argv[2]);
  const Bytes formatA = SonfoldTest::ChunkPayload(a, "fmt ");
  const Bytes formatB = SonfoldTest::ChunkPayload(b, "fmt ");
  if (!IsPcm16(formatA) || !IsPcm16(formatB)) {
    std::fprintf(stderr, "%s: not both 16-bit PCM WAVE files\n", argv[0]);
    return 2;
  }
  const Bytes dataA = SonfoldTest::DataPayload(a);
  const Bytes dataB = SonfoldTest::DataPayload(b);
  const size_t values = dataA.size() / 2;
  size_t differing = 0;
  long largest = 0;
  for (size_t i = 0; i < values && i < dataB.size() / 2; ++i) {
    const int16_t x = static_cast<int16_t>(SonfoldTest::GetLE16(dataA.data() + 2 * i));
    const int16_t y = static_cast<int16_t>(SonfoldTest::GetLE16(dataB.data() + 2 * i));
    const long difference = std::labs(long{x} - long{y});
    if (difference != 0) {
      ++differing;
      largest = difference > largest ? difference : largest;
    }
  }
  const bool sameShape = formatA == formatB && dataA.size() == dataB.size();
  std::printf("%zu and %zu values, %zu differ, largest difference %ld%s\n", values,
              dataB.size() / 2, differing, largest, sameShape ? "" : ", formats or lengths differ");
  return sameShape && largest <= most ? 0 : 1;
}
