// Fragmentation of complete ELI messages into datagrams with the 4-byte transport header:
// `fragment` makes each a heap block of exactly its size, which the caller frees after
// sending; `fragment_views` describes the same fragments as header and piece, for a sender
// that gathers the two into one datagram.
#include "fragment.h"

#include <cstdlib>
#include <cstring>

#include "ELI_Header_View.h"

namespace {

// Heap exhaustion here leaves nothing sensible to do: the process ends, without a line.
unsigned char* take_block(unsigned int size) {
    void* block = std::malloc(size);
    if (block == nullptr) {
        std::exit(1);
    }
    return static_cast<unsigned char*>(block);
}

// Describes one fragment of `pieceSize` message bytes; the counter moves on once it is taken.
fragmentView_t make_view(unsigned char byte0, unsigned char chanid, unsigned short* counter,
                         const unsigned char* piece, unsigned int pieceSize) {
    fragmentView_t view{{}, piece, pieceSize};
    Fragment_write_header(view.header, byte0, chanid, *counter);
    increment_counter(counter);
    return view;
}

// The cut itself, for both forms: hands fragment k to `emit` in order; returns the count.
template <typename Emit>
unsigned int cut(unsigned char plid, unsigned char chanid, unsigned short* counter,
                 const unsigned char* message, unsigned int size, Emit emit) {
    if (size <= PAYLOAD_SIZE) {
        emit(0u, make_view(static_cast<unsigned char>(plid | FRAGMENT_BEGIN_END), chanid, counter,
                           message, size));
        return 1;
    }

    unsigned int k = 0;
    unsigned int remaining = size;
    const unsigned char* next = message;
    while (remaining > PAYLOAD_SIZE) {
        const unsigned char part = (k == 0) ? FRAGMENT_BEGIN : FRAGMENT_MIDDLE;
        emit(k, make_view(static_cast<unsigned char>(plid | part), chanid, counter, next,
                          PAYLOAD_SIZE));
        next += PAYLOAD_SIZE;
        remaining -= PAYLOAD_SIZE;
        ++k;
    }
    emit(k, make_view(static_cast<unsigned char>(plid | FRAGMENT_END), chanid, counter, next,
                      remaining));
    return k + 1;
}

}  // namespace

void increment_counter(unsigned short* counter) {
    if (*counter == 0xFFFF) {
        *counter = 0;
    } else {
        *counter = static_cast<unsigned short>(*counter + 1);
    }
}

unsigned int fragment_count(unsigned int size) {
    if (size <= PAYLOAD_SIZE) {
        return 1;
    }
    return size / PAYLOAD_SIZE + (size % PAYLOAD_SIZE != 0 ? 1 : 0);
}

unsigned int fragment_views(unsigned char plid, unsigned char chanid, unsigned short* counter,
                            const unsigned char* message, unsigned int size,
                            fragmentView_t* views) {
    return cut(plid, chanid, counter, message, size,
               [views](unsigned int k, const fragmentView_t& view) { views[k] = view; });
}

unsigned int fragment(unsigned char plid, unsigned char chanid, unsigned short* counter,
                      unsigned char* message, unsigned int size, fragmentObj_t* fragmentObjs) {
    return cut(plid, chanid, counter, message, size,
               [fragmentObjs](unsigned int k, const fragmentView_t& view) {
                   const unsigned int total = view.pieceSize + TRANSPORT_HEADER_SIZE;
                   unsigned char* block = take_block(total);
                   std::memcpy(block, view.header, TRANSPORT_HEADER_SIZE);
                   if (view.pieceSize > 0) {
                       std::memcpy(block + TRANSPORT_HEADER_SIZE, view.piece, view.pieceSize);
                   }
                   fragmentObjs[k] = fragmentObj_t{block, total};
               });
}
