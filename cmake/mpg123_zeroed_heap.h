/* Forced into every libmpg123 source by cmake/Mpg123.cmake: its heap blocks start zeroed.
 * A damaged Layer III frame can make libmpg123 read parts of its scratch buffers that it has
 * not written yet; from zeroed blocks that read is the same on every run, instead of whatever
 * an earlier conversion left in the heap. Valid streams never read such bytes, so their
 * output is unchanged. No system header is included here, so that each source still picks
 * its own feature macros before the first one. */
#ifndef SONFOLD_MPG123_ZEROED_HEAP_H
#define SONFOLD_MPG123_ZEROED_HEAP_H
#include <stddef.h>
static inline void* sonfold_mpg123_zeroed_malloc(size_t bytes) {
  return __builtin_calloc(1, bytes);
}
#define malloc sonfold_mpg123_zeroed_malloc
#endif
