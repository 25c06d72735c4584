// Handles of the C interface: numbers that name a live instance, never raw pointers, so a
// disposed handle (or a stray number) finds nothing instead of freed memory.
#ifndef SONFOLD_FACADE_HANDLE_TABLE_H
#define SONFOLD_FACADE_HANDLE_TABLE_H

#include <cstdint>

namespace Sonfold {

class MP3ToPCM;

// A new instance and its handle (never 0), or 0 when memory runs out.
uintptr_t CreateInstance();
// The live instance a handle names, or null for 0, a disposed handle or any other number.
MP3ToPCM* FindInstance(uintptr_t handle);
// Frees the instance; a handle that names none is ignored.
void DisposeInstance(uintptr_t handle);

}  // namespace Sonfold

#endif  // SONFOLD_FACADE_HANDLE_TABLE_H
