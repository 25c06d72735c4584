// The test-support library's scratch folders: under $TMPDIR, and gone afterwards even when a
// test stops at a failed assertion.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

using namespace SonfoldTest;

namespace {

std::string g_leftBehind;

void StopsAtAFailedAssertion() {
  const ScratchDir dir;
  g_leftBehind = dir.path();
  ASSERT_TRUE(WriteFile(dir / "file", {1, 2, 3}));
  ASSERT_TRUE(false) << "stops here";
}

TEST(ScratchDir, LivesUnderTmpdirAndIsRemovedWhenATestStops) {
  const ScratchDir tmp;
  const char* before = getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  EXPECT_FATAL_FAILURE(StopsAtAFailedAssertion(), "stops here");
  if (before != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(tmp.path() + "/", g_leftBehind.substr(0, tmp.path().size() + 1));
  EXPECT_NE(0, access(g_leftBehind.c_str(), F_OK)) << g_leftBehind << " is still there";
}

}  // namespace
