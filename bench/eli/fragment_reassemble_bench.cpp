// Time to cut a 65560-byte message (the largest Pluck message) into its fragments and to
// put it together again: the cost that each such message adds on both sides of a channel.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Client/modClient_t/Client_modClient_t_ILI.h"
#include "ELI_In__deserialiser.h"
#include "ELI_Message.h"
#include "copy_alignment.h"
#include "deployment_table.h"
#include "fragment.h"
#include "reassemble.h"
#include "sql__string_copy.h"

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
// Arg: how far the destination lies past the source within a page.  0 and 64 are what the
// request and answer paths do (copy_alignment.h), and the report takes the best of them as
// the floor; 4 is the slow case that some processors' memcpy has (a destination 1 to 63
// bytes past its source), printed beside it.
void BM_Memcpy64KiB(benchmark::State& state) {
    const auto past = static_cast<std::size_t>(state.range(0));
    auto* from = static_cast<unsigned char*>(alloc_copy_aligned(2 * 65536 + 4096 + COPY_ALIGNMENT));
    auto* to = from + 65536 + 4096 + past;  // whole pages after the source, then `past`
    std::memset(from, 0x5A, 65536);
    for (auto _ : state) {
        std::memcpy(to, from, 65536);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
    std::free(from);
}
BENCHMARK(BM_Memcpy64KiB)->Arg(0)->Arg(64)->Arg(4);

// A 65536-character answer's path in a client once its two datagrams are here, through the
// code of that path: the kernel's copy of each datagram into the receive buffer (stood in
// for by memcpy), the reassembly, the text read out of the message, its copy into the
// response block and out of it into the module's result.  Arg 0: the buffers placed as the
// client places them; Arg 4: each text's characters 4 bytes further on (as where a text is
// placed without regard to its characters, the struct on a cache line), the slow case.
void BM_AnswerPath65536(benchmark::State& state) {
    const auto shift = static_cast<std::size_t>(state.range(0));
    constexpr unsigned int TEXT = sql__string_MAXSIZE;
    constexpr unsigned int MESSAGE = ELI_HEADER_SIZE + 4 + TEXT;
    std::vector<unsigned char> m = largest_message();
    const ECOA__uint32 count = TEXT;
    std::memcpy(m.data() + ELI_HEADER_SIZE, &count, sizeof count);
    unsigned short counter = 0;
    fragmentView_t views[2];
    const unsigned int n = fragment_views(1, 3, &counter, m.data(), MESSAGE, views);
    std::vector<std::vector<unsigned char>> datagrams;
    for (unsigned int k = 0; k < n; ++k) {
        std::vector<unsigned char> d(views[k].header, views[k].header + TRANSPORT_HEADER_SIZE);
        d.insert(d.end(), views[k].piece, views[k].piece + views[k].pieceSize);
        datagrams.push_back(std::move(d));
    }
    // As the receive thread has it: the piece after the transport header on a cache line.
    auto* storage = static_cast<unsigned char*>(alloc_copy_aligned(COPY_ALIGNMENT + FRAGMENT_SIZE));
    unsigned char* receive = storage + COPY_ALIGNMENT - TRANSPORT_HEADER_SIZE;
    auto* placed =
        static_cast<unsigned char*>(alloc_copy_aligned(2 * sizeof(TextPlaced<sql__string>)));
    auto* text =
        reinterpret_cast<sql__string*>(placed + offsetof(TextPlaced<sql__string>, text) + shift);
    auto* result = reinterpret_cast<sql__string*>(placed + sizeof(TextPlaced<sql__string>) +
                                                  offsetof(TextPlaced<sql__string>, text) + shift);
    for (auto _ : state) {
        unsigned char* out = nullptr;
        unsigned int outSize = 0;
        for (unsigned int k = 0; k < n; ++k) {
            std::memcpy(receive, datagrams[k].data(), datagrams[k].size());
            reassemble(receive, static_cast<unsigned int>(datagrams[k].size()), &out, &outSize);
        }
        unsigned char* at = out + ELI_HEADER_SIZE;
        deserialise_checked_sql__string(&at, outSize - ELI_HEADER_SIZE, text);
        std::free(out);
        auto* params = static_cast<Client_modClient_t_ILI_Pluck_params*>(alloc_copy_aligned(
            offsetof(Client_modClient_t_ILI_Pluck_params, data) + used_bytes(*text)));
        copy_used_sql__string(&params->data, *text);
        copy_used_sql__string(result, params->data);
        std::free(params);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * TEXT);
    std::free(storage);
    std::free(placed);
}
BENCHMARK(BM_AnswerPath65536)->Arg(0)->Arg(4);

}  // namespace
