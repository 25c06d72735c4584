// Exhausted memory inside the library: this program replaces the global operator new so that
// one chosen call fails while a load is under way, and checks that the load gives Failed
// rather than letting std::bad_alloc out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "test_support.h"
#include "wave/wave_data.h"

using Sonfold::CWaveData;
using namespace SonfoldTest;

namespace {

// While armed, operator new counts its calls and fails the one numbered failAt (from 1).
bool armed = false;
long calls = 0;
long failAt = 0;

void* Allocate(size_t bytes) {
  if (armed && ++calls == failAt) {
    return nullptr;
  }
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* AllocateOrThrow(size_t bytes) {
  void* block = Allocate(bytes);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

// Runs a load with conversion, failing operator new call number `fail` (0: none). Returns the
// load's result; the number of calls made is left in `calls`.
int32_t LoadFailingCall(const Bytes& wave, long fail) {
  CWaveData wd;
  calls = 0;
  failAt = fail;
  armed = true;
  int32_t result = -1;
  try {
    result = wd.LoadFrom(wave.data(), static_cast<int32_t>(wave.size()), nullptr, true);
  } catch (const std::bad_alloc&) {
    result = -2;
  }
  armed = false;
  return result;
}

TEST(AllocationFailure, EveryFailedNewOfAConversionGivesFailed) {
  for (const char* name : {"mpeg1_stereo_cbr_fact.wav", "mpeg2_mono_vbr.wav"}) {
    SCOPED_TRACE(name);
    const Bytes wave = Fixture(name);
    ASSERT_EQ(0, LoadFailingCall(wave, 0));
    const long total = calls;
    ASSERT_GT(total, 0) << "the conversion no longer allocates with new: nothing is tested";
    for (long n = 1; n <= total; ++n) {
      EXPECT_EQ(4, LoadFailingCall(wave, n)) << "operator new call " << n << " of " << total
                                             << " failed (-2: std::bad_alloc left the load)";
    }
  }
}

}  // namespace

void* operator new(size_t bytes) {
  return AllocateOrThrow(bytes);
}
void* operator new[](size_t bytes) {
  return AllocateOrThrow(bytes);
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
  return Allocate(bytes);
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
  return Allocate(bytes);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
  std::free(block);
}
