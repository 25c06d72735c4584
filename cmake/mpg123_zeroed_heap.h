/* Forced into every libmpg123 source by cmake/Mpg123.cmake: its small heap blocks start
 * zeroed. A damaged Layer III frame can make libmpg123 read parts of its decoding scratch
 * (about 10 KiB) that it has not written yet; from a zeroed block that read is the same on
 * every run, instead of whatever an earlier conversion left in the heap. Valid streams never
 * read such bytes, so their output is unchanged. Larger blocks (bit-stream, synthesis and
 * output buffers, which libmpg123 clears or fills before it reads them) are left as malloc
 * gives them: zeroing those cost a short file's conversion about 15 %. No system header is
 * included here, so that each source still sets its own feature macros first. */
#ifndef SONFOLD_MPG123_ZEROED_HEAP_H
#define SONFOLD_MPG123_ZEROED_HEAP_H
#include <stddef.h>
enum { kSonfoldZeroedBlockBytes = 16 * 1024 };
static inline void* sonfold_mpg123_zeroed_malloc(size_t bytes) {
  return bytes <= kSonfoldZeroedBlockBytes ? __builtin_calloc(1, bytes) : __builtin_malloc(bytes);
}
#define malloc sonfold_mpg123_zeroed_malloc
#endif
