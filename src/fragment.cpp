// Fragmentation of complete ELI messages into datagrams with the 4-byte transport header.
// Each fragment is a heap block of exactly its size; the caller frees it after sending.
#include "fragment.h"

#include <cstdlib>
#include <cstring>

namespace {

// Heap exhaustion here leaves nothing sensible to do: the process ends, without a line.
unsigned char* take_block(unsigned int size) {
    void* block = std::malloc(size);
    if (block == nullptr) {
        std::exit(1);
    }
    return static_cast<unsigned char*>(block);
}

// Makes one fragment of `pieceSize` message bytes; the counter moves on once it is taken.
fragmentObj_t make_fragment(unsigned char byte0, unsigned char chanid, unsigned short* counter,
                            const unsigned char* piece, unsigned int pieceSize) {
    const unsigned int total = pieceSize + TRANSPORT_HEADER_SIZE;
    unsigned char* block = take_block(total);
    block[0] = byte0;
    block[1] = chanid;
    block[2] = static_cast<unsigned char>(*counter >> 8);
    block[3] = static_cast<unsigned char>(*counter & 0xFF);
    increment_counter(counter);
    if (pieceSize > 0) {
        std::memcpy(block + TRANSPORT_HEADER_SIZE, piece, pieceSize);
    }
    return fragmentObj_t{block, total};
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

unsigned int fragment(unsigned char plid, unsigned char chanid, unsigned short* counter,
                      unsigned char* message, unsigned int size, fragmentObj_t* fragmentObjs) {
    if (size <= PAYLOAD_SIZE) {
        fragmentObjs[0] = make_fragment(static_cast<unsigned char>(plid | FRAGMENT_BEGIN_END),
                                        chanid, counter, message, size);
        return 1;
    }

    unsigned int k = 0;
    unsigned int remaining = size;
    const unsigned char* next = message;
    while (remaining > PAYLOAD_SIZE) {
        const unsigned char part = (k == 0) ? FRAGMENT_BEGIN : FRAGMENT_MIDDLE;
        fragmentObjs[k] = make_fragment(static_cast<unsigned char>(plid | part), chanid, counter,
                                        next, PAYLOAD_SIZE);
        next += PAYLOAD_SIZE;
        remaining -= PAYLOAD_SIZE;
        ++k;
    }
    fragmentObjs[k] = make_fragment(static_cast<unsigned char>(plid | FRAGMENT_END), chanid,
                                    counter, next, remaining);
    return k + 1;
}
