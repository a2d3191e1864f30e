// Builders of ELI messages and of raw datagrams for the fragmentation and reassembly tests,
// and a call of reassemble that takes ownership of what it delivers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ELI_Message.h"
#include "fragment.h"
#include "reassemble.h"

namespace eli_test {

using Bytes = std::vector<unsigned char>;

//! \brief A platform message of `size` bytes (at least 20): a header whose payloadSize says
//! `size` - 20, then a payload pattern that differs with `seed`.
inline Bytes message(unsigned int size, unsigned int seed = 0) {
    Bytes m(size);
    ELIHeader header;
    ELI_fill_header(&header, ELI_DOMAIN_PLATFORM, 1, PLATFORM_STATUS, size - ELI_HEADER_SIZE, seed);
    std::memcpy(m.data(), &header, sizeof header);
    for (unsigned int i = ELI_HEADER_SIZE; i < size; ++i) {
        m[i] = static_cast<unsigned char>((i * 131u + seed * 7u) >> 3);
    }
    return m;
}

//! \brief A message whose header announces `payloadSize`, cut (or zero-padded) to `size`.
inline Bytes header_only(std::uint32_t payloadSize, unsigned int size) {
    Bytes m(size > ELI_HEADER_SIZE ? size : ELI_HEADER_SIZE, 0x5A);
    ELIHeader header;
    ELI_fill_header(&header, ELI_DOMAIN_PLATFORM, 1, PLATFORM_STATUS, payloadSize, 0);
    std::memcpy(m.data(), &header, sizeof header);
    m.resize(size);
    return m;
}

//! \brief One datagram: transport header (counter bytes arbitrary, they are not read) and
//! `count` bytes of `content` from `offset`.
inline Bytes datagram(unsigned char byte0, unsigned char channel, const Bytes& content,
                      std::size_t offset = 0, std::size_t count = SIZE_MAX) {
    if (count == SIZE_MAX) {
        count = content.size() - offset;
    }
    Bytes d(TRANSPORT_HEADER_SIZE + count);
    d[0] = byte0;
    d[1] = channel;
    d[2] = 0xBE;
    d[3] = 0xEF;
    if (count > 0) {
        std::memcpy(d.data() + TRANSPORT_HEADER_SIZE, content.data() + offset, count);
    }
    return d;
}

inline Bytes begin(unsigned char channel, const Bytes& m, unsigned char plid = 1) {
    return datagram(static_cast<unsigned char>(plid | FRAGMENT_BEGIN), channel, m, 0, PAYLOAD_SIZE);
}
//! \brief The MIDDLE carrying piece k (k >= 1) of m.
inline Bytes middle(unsigned char channel, const Bytes& m, unsigned int k, unsigned char plid = 1) {
    return datagram(static_cast<unsigned char>(plid | FRAGMENT_MIDDLE), channel, m,
                    std::size_t{k} * PAYLOAD_SIZE, PAYLOAD_SIZE);
}
//! \brief The END carrying the bytes of m from piece k on.
inline Bytes end(unsigned char channel, const Bytes& m, unsigned int k, unsigned char plid = 1) {
    return datagram(static_cast<unsigned char>(plid | FRAGMENT_END), channel, m,
                    std::size_t{k} * PAYLOAD_SIZE);
}
inline Bytes begin_end(unsigned char channel, const Bytes& m, unsigned char plid = 1) {
    return datagram(static_cast<unsigned char>(plid | FRAGMENT_BEGIN_END), channel, m);
}

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using Delivered = std::unique_ptr<unsigned char, FreeDeleter>;

struct Result {
    Delivered message;
    unsigned int size;
    Bytes bytes() const { return message ? Bytes(message.get(), message.get() + size) : Bytes{}; }
};

//! \brief Calls reassemble with out-parameters pre-set to garbage, so that a call that
//! forgets to clear them shows.
//! With `receiveChannel` set, through reassemble_on for that receive channel.
inline Result feed(const Bytes& d, int receiveChannel = -1) {
    static unsigned char junk;
    unsigned char* out = &junk;
    unsigned int outSize = 0xDEADBEEF;
    // Copy into a block of exactly the datagram's size, so ASan sees any read past it.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[d.size() ? d.size() : 1]);
    if (!d.empty()) {
        std::memcpy(exact.get(), d.data(), d.size());
    }
    if (receiveChannel < 0) {
        reassemble(exact.get(), static_cast<unsigned int>(d.size()), &out, &outSize);
    } else {
        reassemble_on(static_cast<unsigned int>(receiveChannel), exact.get(),
                      static_cast<unsigned int>(d.size()), &out, &outSize);
    }
    if (out == &junk) {
        out = nullptr;  // the caller checks size 0xDEADBEEF to spot the fault
    }
    return Result{Delivered(out), outSize};
}

}  // namespace eli_test
