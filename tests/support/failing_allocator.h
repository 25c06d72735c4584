// Exhausted memory on demand, for the test programs that fail one allocation at a time.
// Linking the sonfold_failing_allocator target replaces the program's global operator new and
// delete; once armed, every operator new counts itself and the one numbered failAt fails
// (nullptr, or std::bad_alloc where new throws). A program may put its own malloc family in
// front of the process's too, each function asking FailThisAllocation() first.
#ifndef SONFOLD_TESTS_SUPPORT_FAILING_ALLOCATOR_H
#define SONFOLD_TESTS_SUPPORT_FAILING_ALLOCATOR_H

#include <cstddef>

namespace SonfoldTest {

// Starts counting allocations from 0; number failAt (from 1) fails, 0 fails none.
void ArmAllocationFailure(long failAt);
// Stops counting and returns the number of allocations counted since arming.
long DisarmAllocationFailure();
// True when the allocation armed to fail was reached since arming.
bool AllocationFailureInjected();
// Counts one allocation while armed; true when it is the one to fail.
bool FailThisAllocation();

// Where operator new takes the blocks that operator delete gives to std::free: std::malloc,
// unless a program whose malloc counts too points new at the allocator behind its malloc, so
// that one new is counted once.
using BlockSource = void* (*)(std::size_t);
void SetNewBlockSource(BlockSource source);

}  // namespace SonfoldTest

#endif  // SONFOLD_TESTS_SUPPORT_FAILING_ALLOCATOR_H
