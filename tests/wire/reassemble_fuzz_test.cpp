// Random, truncated and mutated datagrams into reassembly (deterministic seed).  Under the
// address sanitizer any read or write past a buffer ends the run; in every build each
// delivered message must be a whole ELI message and every line a reassembly error line.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eli_datagrams.h"
#include "log_capture.h"
#include "reassemble.h"

using namespace eli_test;

namespace {

// Proper fragments of a few messages, the raw material of the mutations.
std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    unsigned short counter = 0;
    for (unsigned int size : {20u, 28u, 24u, 65503u, 65504u, 65560u, 131007u, 327515u}) {
        Bytes m = message(size, size);
        std::vector<fragmentObj_t> f(fragment_count(size));
        const unsigned int n = fragment(1, 3, &counter, m.data(), size, f.data());
        for (unsigned int k = 0; k < n; ++k) {
            out.emplace_back(f[k].fragment, f[k].fragment + f[k].sizeOfFragment);
            std::free(f[k].fragment);
        }
    }
    return out;
}

Bytes mutate(const std::vector<Bytes>& pool, std::mt19937& rng) {
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    Bytes d;
    switch (pick(5)) {
        case 0:  // a short run of random bytes, empty datagrams left out
            d.resize(1 + pick(40));
            for (auto& b : d) {
                b = static_cast<unsigned char>(rng());
            }
            break;
        case 1:  // a proper fragment
            d = pool[pick(static_cast<std::uint32_t>(pool.size()))];
            break;
        case 2:  // truncated anywhere
            d = pool[pick(static_cast<std::uint32_t>(pool.size()))];
            d.resize(1 + pick(static_cast<std::uint32_t>(d.size())));
            break;
        case 3:  // another part in byte 0
            d = pool[pick(static_cast<std::uint32_t>(pool.size()))];
            d[0] = static_cast<unsigned char>((d[0] & 0xCF) | (pick(4) << 4));
            break;
        default:  // random bytes in the transport header and the ELI header fields read
            d = pool[pick(static_cast<std::uint32_t>(pool.size()))];
            for (int i = 0, n = 1 + static_cast<int>(pick(4)); i < n; ++i) {
                const std::uint32_t at =
                    pick(d.size() < 24 ? static_cast<std::uint32_t>(d.size()) : 24u);
                d[at] = static_cast<unsigned char>(rng());
            }
            break;
    }
    // Few senders, so that the messages of different senders keep meeting in one slot.
    d[0] = static_cast<unsigned char>((d[0] & 0xF0) | (d[0] & 0x01));
    if (d.size() > 1) {
        d[1] = static_cast<unsigned char>(3 + (d[1] & 0x01));
    }
    return d;
}

TEST(ReassembleFuzz, MutatedDatagramsNeverBreakAMessage) {
    const std::vector<Bytes> pool = seeds();
    std::mt19937 rng(20240601u);
    log_capture::clear();
    unsigned int delivered = 0;
    for (int i = 0; i < 6000; ++i) {
        const Result r = feed(mutate(pool, rng));
        if (r.message == nullptr) {
            ASSERT_EQ(r.size, 0u);
            continue;
        }
        ++delivered;
        const Bytes m = r.bytes();
        ASSERT_GE(m.size(), ELI_HEADER_SIZE);
        ASSERT_EQ(m[0], 0xEC);
        ASSERT_EQ(m[1], 0x0A);
        ASSERT_EQ(std::uint64_t{ELI_read_u32(&m[12])} + ELI_HEADER_SIZE, m.size());
    }
    EXPECT_GT(delivered, 0u) << "the run must also exercise the paths that deliver";
    for (const std::string& line : log_capture::lines()) {
        ASSERT_EQ(line.rfind("reassemble ERROR - ", 0), 0u) << line;
        ASSERT_EQ(line.back(), '\n');
    }
    reassemble_reset();
}

}  // namespace
