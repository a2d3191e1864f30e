// libFuzzer entry for reassembly.  Each 7-byte record of the input describes one datagram,
// so that the fuzzer reaches full-size fragments and announced sizes quickly:
//   control: bits 0-1 part, bit 2 platform id 0/1, bit 3 channel 3/4, bit 4 no ECOA mark,
//            bit 5 content of 65503 (size byte below 0x80) or near it (65439 + low 7 bits)
//            instead of the size byte alone;
//   size byte; 4 payloadSize bytes; fill byte.  payloadSize: with the top bit of its first
//   byte set, the four bytes raw (top bit cleared); otherwise near a multiple of 65503, so
//   that announced sizes meet the fragments: (first & 7) x 65503 - 20 + (signed) second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ecoa_log_sink.h"
#include "reassemble.h"

void logGenericContainerLevelMessage(char*, int, logLevel_t) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at + 7 <= size; at += 7) {
        const std::uint8_t control = data[at];
        const std::size_t content = !(control & 0x20)       ? data[at + 1]
                                    : (data[at + 1] & 0x80) ? 65439u + (data[at + 1] & 0x7Fu)
                                                            : 65503u;
        // A block of exactly the datagram's size, so that the sanitizer sees any overread.
        std::vector<unsigned char> datagram(4 + content, data[at + 6]);
        datagram[0] = static_cast<unsigned char>(((control & 0x03) << 4) | ((control >> 2) & 0x01));
        datagram[1] = static_cast<unsigned char>(3 + ((control >> 3) & 0x01));
        if (!(control & 0x10) && content >= 2) {
            datagram[4] = 0xEC;
            datagram[5] = 0x0A;
        }
        const std::uint8_t* p = data + at + 2;
        std::uint32_t payloadSize = 0;
        if (p[0] & 0x80) {
            payloadSize = std::uint32_t{p[0] & 0x7Fu} << 24 | std::uint32_t{p[1]} << 16 |
                          std::uint32_t{p[2]} << 8 | p[3];
        } else {
            payloadSize = (p[0] & 0x07u) * 65503u - 20u +
                          static_cast<std::uint32_t>(static_cast<std::int8_t>(p[1]));
        }
        for (std::size_t i = 0; i < 4 && 12 + i < content; ++i) {
            datagram[4 + 12 + i] = static_cast<unsigned char>(payloadSize >> (24 - 8 * i));
        }
        unsigned char* message = nullptr;
        unsigned int messageSize = 0;
        reassemble(datagram.data(), static_cast<unsigned int>(datagram.size()), &message,
                   &messageSize);
        std::free(message);
    }
    reassemble_reset();
    return 0;
}
