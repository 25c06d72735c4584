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

// The variable that names the temporary folder.
#if defined(_WIN32)
constexpr const char* kTmpVariable = "TMP";
void SetVariable(const char* name, const char* value) {
  _putenv_s(name, value);
}
void UnsetVariable(const char* name) {
  // An empty value makes _putenv_s remove the variable.
  _putenv_s(name, "");
}
#else
constexpr const char* kTmpVariable = "TMPDIR";
void SetVariable(const char* name, const char* value) {
  setenv(name, value, 1);
}
void UnsetVariable(const char* name) {
  unsetenv(name);
}
#endif

// Carries the path out to the test, since EXPECT_FATAL_FAILURE's statement cannot use the test's
// local variables.
std::string g_leftBehind;

void StopsAtAFailedAssertion() {
  const ScratchDir dir;
  g_leftBehind = dir.path();
  // Leaves the folder non-empty, so that removing it must clear its content too.
  ASSERT_TRUE(WriteFile(dir / "file", {1, 2, 3}));
  ASSERT_TRUE(false) << "stops here";
}

TEST(ScratchDir, LivesUnderTmpdirAndIsRemovedWhenATestStops) {
  const ScratchDir tmp;
  const char* before = getenv(kTmpVariable);
  // Copied, because changing the variable may invalidate the pointer from getenv.
  const std::string saved = before != nullptr ? before : "";
  SetVariable(kTmpVariable, tmp.path().c_str());
  EXPECT_FATAL_FAILURE(StopsAtAFailedAssertion(), "stops here");
  if (before != nullptr) {
    SetVariable(kTmpVariable, saved.c_str());
  } else {
    UnsetVariable(kTmpVariable);
  }
  // The slash is compared too, so with tmp at /tmp/a a folder /tmp/ab does not match.
  EXPECT_EQ(tmp.path() + "/", g_leftBehind.substr(0, tmp.path().size() + 1));
  // An empty path would pass here as well; the prefix check above rejects it.
  EXPECT_NE(0, access(g_leftBehind.c_str(), F_OK)) << g_leftBehind << " is still there";
}

}  // namespace
