// Where the large buffers of the request and answer paths start.  On processors whose memcpy
// uses "rep movsb" (AMD EPYC with erms and fsrm, here), a copy of tens of KiB whose
// destination lies 1 to 63 bytes past its source, counted modulo 4096, takes some 16 times as
// long as any other (measured: 64 KiB in 21 us against 1.3 us; destination 4 or 16 bytes past
// the source, or 64 bytes past it less 60).  So the buffers of every large copy on those paths
// keep the same place within a cache line: heap blocks and receive buffers start on one, and
// the characters of every counted text sit where a message's text sits in a block that does
// (TEXT_PHASE bytes in).  Two buffers at the same place within a cache line are a multiple of
// 64 bytes apart, never 1 to 63.
#pragma once

#include <cstddef>
#include <cstdlib>

inline constexpr std::size_t COPY_ALIGNMENT = 64;
// Where the characters of a Pluck message's text lie within a cache line when the message
// starts on one: after the 20-byte message header and the 4-byte count.
inline constexpr std::size_t TEXT_PHASE = 24;

//! \brief `size` bytes from the heap starting on COPY_ALIGNMENT, freed by std::free; null when
//! the heap is exhausted.
inline void* alloc_copy_aligned(std::size_t size) {
    const std::size_t whole = (size + COPY_ALIGNMENT - 1) / COPY_ALIGNMENT * COPY_ALIGNMENT;
    return std::aligned_alloc(COPY_ALIGNMENT, whole == 0 ? COPY_ALIGNMENT : whole);
}

//! \brief A counted text (a struct with a member `data`) placed so that its characters lie
//! TEXT_PHASE bytes into a cache line: `text` is the one to use.
template <typename Text>
struct alignas(COPY_ALIGNMENT) TextPlaced {
    unsigned char lead[COPY_ALIGNMENT + TEXT_PHASE - offsetof(Text, data)];
    Text text;
};
