// The handle table of the C interface: a disposed handle never names a live instance again.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "facade/handle_table.h"

namespace {

using Sonfold::AgeFreeSlots;
using Sonfold::CreateInstance;
using Sonfold::DisposeInstance;
using Sonfold::FindInstance;

// A program that keeps one handle at a time reuses the same slot on every cycle; once the
// slot's generation reaches the most a handle holds, the next cycles must not give a handle
// that an earlier cycle gave (and disposed). The slot is aged instead of 2^32 real cycles.
TEST(HandleTable, AGenerationNearTheWrapNeverRevivesADisposedHandle) {
  constexpr unsigned kGenerationBits = sizeof(uintptr_t) * 4;
  constexpr uintptr_t kLastGeneration = (uintptr_t{1} << kGenerationBits) - 1;
  std::vector<uintptr_t> disposed;
  const uintptr_t first = CreateInstance();  // generation 1 of its slot
  ASSERT_NE(first, 0u);
  DisposeInstance(first);
  disposed.push_back(first);
  AgeFreeSlots(kLastGeneration - 2);
  for (int cycle = 0; cycle < 6; ++cycle) {
    const uintptr_t handle = CreateInstance();
    ASSERT_NE(handle, 0u);
    for (const uintptr_t old : disposed) {
      EXPECT_NE(handle, old) << "cycle " << cycle;
      EXPECT_FALSE(FindInstance(old))
          << "cycle " << cycle << ": a disposed handle names an instance";
    }
    EXPECT_TRUE(FindInstance(handle));
    DisposeInstance(handle);
    disposed.push_back(handle);
  }
}

}  // namespace
