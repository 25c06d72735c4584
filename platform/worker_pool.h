// The process-wide pool of decoding threads and the setting of how many a conversion uses.
//
// The pool holds one thread fewer than the machine has cores; the thread that asks for work
// takes part too, so one conversion never runs on more threads than there are cores, and
// conversions running at once share the same threads. The threads are joined when the library
// is unloaded or the process exits.
#ifndef SONFOLD_PLATFORM_WORKER_POOL_H
#define SONFOLD_PLATFORM_WORKER_POOL_H

#include <cstddef>
#include <functional>

namespace Sonfold {

// The cores this process may run on (at least 1).
int CoreCount();

// The most threads one conversion uses: the last SetDecodeThreads value other than 0, else the
// environment variable SONFOLD_THREADS (a number from 1; read once), else CoreCount(). 1 means
// every conversion decodes on the calling thread alone.
int DecodeThreads();

// Sets the value DecodeThreads() returns; 0 goes back to the environment or the core count.
// Values below 0 count as 0; values above 256 as 256.
void SetDecodeThreads(int threads);

// Runs task(0) .. task(count - 1), each once, on the calling thread and at most `threads` - 1
// pool threads (fewer when the pool is busy or smaller), and returns when all have returned.
// Tasks must not throw. False, with nothing run, when the work cannot be set up (memory).
bool RunTasks(size_t count, int threads, const std::function<void(size_t)>& task);

// memcpy(dst, src, bytes), in pieces on up to DecodeThreads() threads when the block is large
// (each thread then takes the page faults of its own piece of dst).
void CopyOnThreads(void* dst, const void* src, size_t bytes);

}  // namespace Sonfold

#endif  // SONFOLD_PLATFORM_WORKER_POOL_H
