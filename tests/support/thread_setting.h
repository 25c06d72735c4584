// The process-wide decode thread count, set for one scope, for the tests of the engine that
// link the library (the support library itself does not).
#ifndef SONFOLD_TESTS_SUPPORT_THREAD_SETTING_H
#define SONFOLD_TESTS_SUPPORT_THREAD_SETTING_H

#include "platform/worker_pool.h"

namespace SonfoldTest {

// Sets the thread count for its scope; 0 (the setting's default) again after it.
class ThreadSetting {
 public:
  explicit ThreadSetting(int threads) { Sonfold::SetDecodeThreads(threads); }
  ~ThreadSetting() { Sonfold::SetDecodeThreads(0); }
  ThreadSetting(const ThreadSetting&) = delete;
  ThreadSetting& operator=(const ThreadSetting&) = delete;
};

}  // namespace SonfoldTest

#endif  // SONFOLD_TESTS_SUPPORT_THREAD_SETTING_H
