// Test support: makes the program's C++ allocations (operator new) of chosen sizes fail with
// std::bad_alloc, as a process under a memory limit meets them. Linked into a test program,
// or preloaded into any other program (LD_PRELOAD) with KESTRUNE_TEST_REFUSED_ALLOCATION set
// to "N" (every allocation of N bytes or more) or "N-M" (every one from N to M bytes). Every
// other allocation goes on to the allocator the program would have used without it (a
// sanitizer's included), so that allocator still sees each block from its allocation to its
// release.
#pragma once

#include <cstddef>

namespace kestrune_delegate::testing_support {

// Refuses every allocation of `smallest` to `largest` bytes from now on, in every thread.
void refuse_allocations(std::size_t smallest, std::size_t largest);
// Refuses none again.
void allow_all_allocations();
// How many allocations were refused so far.
std::size_t refused_allocation_count();

}  // namespace kestrune_delegate::testing_support
