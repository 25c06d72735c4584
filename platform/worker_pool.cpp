// The decoding threads: one pool for the process, started on first use.
#include "platform/worker_pool.h"

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace Sonfold {
namespace {

constexpr int kMostThreads = 256;

// One RunTasks call: the tasks are handed out by a counter to whichever thread asks next.
struct Job {
  const std::function<void(size_t)>* task = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  size_t done = 0;  // guarded by mutex

  // Runs tasks until none is left.
  void Work() {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= count) {
        return;
      }
      (*task)(i);
      const std::lock_guard<std::mutex> lock(mutex);
      if (++done == count) {
        finished.notify_all();
      }
    }
  }
};

class Pool {
 public:
  ~Pool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }

  // Queues `helpers` requests for help with the job; idle threads take them in turn.
  void Offer(const std::shared_ptr<Job>& job, int helpers) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      StartThreads();
      const int most = static_cast<int>(threads_.size());
      for (int i = 0; i < helpers && i < most; ++i) {
        queue_.push_back(job);
      }
    }
    wake_.notify_all();
  }

 private:
  // Starts the threads once: one fewer than the cores, since the asking thread works too.
  // A thread that cannot be started leaves the pool smaller.
  void StartThreads() {
    if (started_) {
      return;
    }
    started_ = true;
#if defined(_WIN32)
    // A DLL's statics are destroyed under the loader lock, where threads cannot end, and a
    // DLL unloaded under running threads takes their code away: once the pool has threads,
    // the DLL stays loaded until the process exits (which ends the threads first).
    static const char inThisModule = 0;
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&inThisModule), &self);
#endif
    const int wanted = CoreCount() - 1;
    for (int i = 0; i < wanted; ++i) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (...) {
        break;
      }
    }
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) {
        return;
      }
      const std::shared_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job->Work();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::vector<std::thread> threads_;
  bool started_ = false;
  bool stopping_ = false;
};

Pool& ThePool() {
#if defined(_WIN32)
  // Never destroyed: its DLL is pinned (see StartThreads), and the process's exit ends the
  // threads, which could not be joined from a DLL's static destructors.
  static Pool* pool = new Pool;
  return *pool;
#else
  static Pool pool;  // joined by its destructor when the library is unloaded or at exit
  return pool;
#endif
}

std::atomic<int> chosenThreads{0};

int ThreadsFromEnvironment() {
  const char* text = std::getenv("SONFOLD_THREADS");
  if (text == nullptr || *text == '\0') {
    return 0;
  }
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1) {
    return 0;  // not a count: ignored
  }
  return value > kMostThreads ? kMostThreads : static_cast<int>(value);
}

}  // namespace

int CoreCount() {
#if defined(__linux__)
  // The cores this process may run on (taskset, cgroups' cpusets), not all the machine has.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int cores = CPU_COUNT(&set);
    if (cores > 0) {
      return cores;
    }
  }
#endif
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

int DecodeThreads() {
  const int chosen = chosenThreads.load(std::memory_order_relaxed);
  if (chosen > 0) {
    return chosen;
  }
  static const int fromEnvironment = ThreadsFromEnvironment();
  if (fromEnvironment > 0) {
    return fromEnvironment;
  }
  static const int cores = CoreCount();
  return cores;
}

void SetDecodeThreads(int threads) {
  threads = threads < 0 ? 0 : threads > kMostThreads ? kMostThreads : threads;
  chosenThreads.store(threads, std::memory_order_relaxed);
}

bool RunTasks(size_t count, int threads, const std::function<void(size_t)>& task) {
  if (count == 0) {
    return true;
  }
  std::shared_ptr<Job> job;
  try {
    job = std::make_shared<Job>();
  } catch (...) {
    return false;
  }
  job->task = &task;
  job->count = count;
  if (threads > 1 && count > 1) {
    const size_t helpers =
        count - 1 < static_cast<size_t>(threads - 1) ? count - 1 : static_cast<size_t>(threads - 1);
    try {
      ThePool().Offer(job, static_cast<int>(helpers));
    } catch (...) {
      // no help: the calling thread does it all
    }
  }
  job->Work();
  std::unique_lock<std::mutex> lock(job->mutex);
  job->finished.wait(lock, [&job] { return job->done == job->count; });
  return true;
}

void CopyOnThreads(void* dst, const void* src, size_t bytes) {
  constexpr size_t kPieceBytes = 4 * 1024 * 1024;  // below this a thread is not worth it
  const int threads = DecodeThreads();
  size_t pieces = bytes / kPieceBytes;
  pieces = pieces < static_cast<size_t>(threads) ? pieces : static_cast<size_t>(threads);
  if (pieces < 2) {
    std::memcpy(dst, src, bytes);
    return;
  }
  auto* to = static_cast<uint8_t*>(dst);
  const auto* from = static_cast<const uint8_t*>(src);
  const std::function<void(size_t)> copy = [=](size_t i) {
    const size_t begin = bytes * i / pieces;
    const size_t end = bytes * (i + 1) / pieces;
    std::memcpy(to + begin, from + begin, end - begin);
  };
  if (!RunTasks(pieces, threads, copy)) {
    std::memcpy(dst, src, bytes);
  }
}

}  // namespace Sonfold
