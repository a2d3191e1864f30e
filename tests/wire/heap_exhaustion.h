// Running a statement with the heap exhausted, for the death tests of the exit-on-no-memory
// paths.  Only meaningful with the C library's allocator.
#pragma once

#include <sys/resource.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZED_HEAP = true;
#else
inline constexpr bool SANITIZED_HEAP = false;
#endif

//! \brief Leaves the heap with no free block of 4 KiB or more: an address-space limit of 0 stops it
//! from growing, and what is left is taken in 4 KiB blocks (never freed: the process ends).
inline void exhaust_heap() {
    rlimit limit{0, 0};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_AS, &limit);
    // Each block is kept in a volatile, so that the compiler cannot drop the allocations.
    static void* volatile kept = nullptr;
    for (int i = 0; i < (1 << 20); ++i) {
        kept = std::malloc(4096);
        if (kept == nullptr) {
            break;
        }
    }
}
