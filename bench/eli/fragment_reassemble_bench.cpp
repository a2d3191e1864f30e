// Time to cut a 65560-byte message (the largest Pluck message) into its fragments and to
// put it together again: the cost that each such message adds on both sides of a channel.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ELI_Message.h"
#include "deployment_table.h"
#include "fragment.h"
#include "reassemble.h"

namespace {

constexpr unsigned int MESSAGE_SIZE = 65560;

std::vector<unsigned char> largest_message() {
    std::vector<unsigned char> m(MESSAGE_SIZE);
    ELIHeader header;
    ELI_fill_header(&header, ELI_DOMAIN_SERVICE_OPERATION, 1, deployment::clients[1].PLUCK_OP_UID,
                    MESSAGE_SIZE - ELI_HEADER_SIZE, 1);
    std::memcpy(m.data(), &header, sizeof header);
    for (unsigned int i = ELI_HEADER_SIZE; i < MESSAGE_SIZE; ++i) {
        m[i] = static_cast<unsigned char>(i);
    }
    return m;
}

void BM_FragmentReassemble(benchmark::State& state) {
    std::vector<unsigned char> m = largest_message();
    unsigned short counter = 0;
    for (auto _ : state) {
        fragmentObj_t f[2];
        const unsigned int n = fragment(1, 3, &counter, m.data(), MESSAGE_SIZE, f);
        unsigned char* out = nullptr;
        unsigned int outSize = 0;
        for (unsigned int k = 0; k < n; ++k) {
            reassemble(f[k].fragment, f[k].sizeOfFragment, &out, &outSize);
            std::free(f[k].fragment);
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * MESSAGE_SIZE);
}
BENCHMARK(BM_FragmentReassemble);

// The same message as the clients send it: the fragments described as header and piece and
// gathered by the send, which leaves user space without a copy.  The datagrams that the
// receiver gets (one copy by the kernel on each side, on either path) are made once here.
void BM_FragmentViewsReassemble(benchmark::State& state) {
    std::vector<unsigned char> m = largest_message();
    unsigned short counter = 0;
    fragmentView_t views[2];
    const unsigned int count = fragment_views(1, 3, &counter, m.data(), MESSAGE_SIZE, views);
    std::vector<std::vector<unsigned char>> datagrams;
    for (unsigned int k = 0; k < count; ++k) {
        std::vector<unsigned char> d(views[k].header, views[k].header + TRANSPORT_HEADER_SIZE);
        d.insert(d.end(), views[k].piece, views[k].piece + views[k].pieceSize);
        datagrams.push_back(std::move(d));
    }
    for (auto _ : state) {
        const unsigned int n = fragment_views(1, 3, &counter, m.data(), MESSAGE_SIZE, views);
        benchmark::DoNotOptimize(views);
        unsigned char* out = nullptr;
        unsigned int outSize = 0;
        for (unsigned int k = 0; k < n; ++k) {
            reassemble(datagrams[k].data(), static_cast<unsigned int>(datagrams[k].size()), &out,
                       &outSize);
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * MESSAGE_SIZE);
}
BENCHMARK(BM_FragmentViewsReassemble);

void BM_Fragment(benchmark::State& state) {
    std::vector<unsigned char> m = largest_message();
    unsigned short counter = 0;
    for (auto _ : state) {
        fragmentObj_t f[2];
        const unsigned int n = fragment(1, 3, &counter, m.data(), MESSAGE_SIZE, f);
        benchmark::DoNotOptimize(f[0].fragment);
        for (unsigned int k = 0; k < n; ++k) {
            std::free(f[k].fragment);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * MESSAGE_SIZE);
}
BENCHMARK(BM_Fragment);

// The floor the two above are set against: one copy of 64 KiB between buffers in the cache.
void BM_Memcpy64KiB(benchmark::State& state) {
    std::vector<unsigned char> from(65536, 0x5A);
    std::vector<unsigned char> to(65536);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_Memcpy64KiB);

}  // namespace
