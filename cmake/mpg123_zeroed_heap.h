/* Forced into every libmpg123 source by cmake/Mpg123.cmake: its heap blocks start zeroed.
 * A damaged Layer III frame can make libmpg123 read parts of its scratch buffers that it has
 * not written yet; from zeroed blocks that read is the same on every run, instead of whatever
 * an earlier conversion left in the heap. Valid streams never read such bytes, so their
 * output is unchanged. */
#ifndef SONFOLD_MPG123_ZEROED_HEAP_H
#define SONFOLD_MPG123_ZEROED_HEAP_H
#include <stdlib.h>
#define malloc(bytes) calloc(1, (bytes))
#endif
