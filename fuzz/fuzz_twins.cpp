// The file loader and the memory loader on the same bytes: results, the format handed out and
// every query agree, with and without conversion.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SonfoldFuzz::MakeScratchInput("fuzz_twins");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF || SonfoldFuzz::DeclaresHugeKeptChunk(data, size)) {
    return -1;
  }
  const char* path = SonfoldFuzz::WriteScratchInput(data, size);
  for (bool toPcm : {false, true}) {
    Sonfold::WAVEFORMATEX fromMemory;
    Sonfold::WAVEFORMATEX fromFile;
    std::memset(&fromMemory, 0xAB, sizeof(fromMemory));
    std::memset(&fromFile, 0xAB, sizeof(fromFile));
    Sonfold::CWaveData memory;
    Sonfold::CWaveData file;
    const int32_t rm = memory.LoadFrom(data, static_cast<int32_t>(size), &fromMemory, toPcm);
    const int32_t rf = file.LoadFromFile(path, &fromFile, toPcm);
    SonfoldFuzz::CheckResult(rm);
    SONFOLD_CHECK2(rm == rf, rm, rf);
    SONFOLD_CHECK(std::memcmp(&fromMemory, &fromFile, sizeof(fromFile)) == 0);
    SONFOLD_CHECK(SonfoldFuzz::Inspect(memory) == SonfoldFuzz::Inspect(file));
  }
  return 0;
}
