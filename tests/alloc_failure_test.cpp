// Exhausted memory inside the library: this program replaces the global operator new (through
// the failing allocator of the test support) so that one chosen call fails while a load is
// under way, and checks that the load gives Failed rather than letting std::bad_alloc out.
#include <gtest/gtest.h>

#include <new>

#include "failing_allocator.h"
#include "test_support.h"
#include "wave/wave_data.h"

using Sonfold::CWaveData;
using namespace SonfoldTest;

namespace {

// Runs a load with conversion, failing operator new call number `fail` (0: none). Returns the
// load's result (-2 when std::bad_alloc left it) and puts the number of calls made in `calls`.
int32_t LoadFailingCall(const Bytes& wave, long fail, long* calls) {
  CWaveData wd;
  ArmAllocationFailure(fail);
  int32_t result = -1;
  try {
    result = wd.LoadFrom(wave.data(), static_cast<int32_t>(wave.size()), nullptr, true);
  } catch (const std::bad_alloc&) {
    result = -2;
  }
  *calls = DisarmAllocationFailure();
  return result;
}

TEST(AllocationFailure, EveryFailedNewOfAConversionGivesFailed) {
  for (const char* name : {"mpeg1_stereo_cbr_fact.wav", "mpeg2_mono_vbr.wav"}) {
    SCOPED_TRACE(name);
    const Bytes wave = Fixture(name);
    long total = 0;
    ASSERT_EQ(0, LoadFailingCall(wave, 0, &total));
    ASSERT_GT(total, 0) << "the conversion no longer allocates with new: nothing is tested";
    for (long n = 1; n <= total; ++n) {
      long calls = 0;
      EXPECT_EQ(4, LoadFailingCall(wave, n, &calls))
          << "operator new call " << n << " of " << total
          << " failed (-2: std::bad_alloc left the load)";
    }
  }
}

}  // namespace
