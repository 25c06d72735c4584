// The file loader and the memory loader on the same bytes: results, the format handed out and
// every query agree, with and without conversion.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"

namespace {

// The file the file loader reads, in a scratch folder removed at exit.
SonfoldTest::ScratchFile* g_scratch = nullptr;

void WriteScratch(const uint8_t* data, size_t size) {
  const int fd = open(g_scratch->path(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  SONFOLD_CHECK(fd >= 0);
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    SONFOLD_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static SonfoldTest::ScratchFile scratch({});
  g_scratch = &scratch;
  if (access(g_scratch->path(), W_OK) != 0) {
    std::perror("fuzz_twins: scratch file");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF || SonfoldFuzz::DeclaresHugeKeptChunk(data, size)) {
    return -1;
  }
  WriteScratch(data, size);
  for (bool toPcm : {false, true}) {
    Sonfold::WAVEFORMATEX fromMemory;
    Sonfold::WAVEFORMATEX fromFile;
    std::memset(&fromMemory, 0xAB, sizeof(fromMemory));
    std::memset(&fromFile, 0xAB, sizeof(fromFile));
    Sonfold::CWaveData memory;
    Sonfold::CWaveData file;
    const int32_t rm = memory.LoadFrom(data, static_cast<int32_t>(size), &fromMemory, toPcm);
    const int32_t rf = file.LoadFromFile(g_scratch->path(), &fromFile, toPcm);
    SonfoldFuzz::CheckResult(rm);
    SONFOLD_CHECK2(rm == rf, rm, rf);
    SONFOLD_CHECK(std::memcmp(&fromMemory, &fromFile, sizeof(fromFile)) == 0);
    SONFOLD_CHECK(SonfoldFuzz::Inspect(memory) == SonfoldFuzz::Inspect(file));
  }
  return 0;
}
