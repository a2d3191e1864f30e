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
