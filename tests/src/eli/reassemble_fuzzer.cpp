// libFuzzer entry for reassembly: each input is split into datagrams (2-byte big-endian
// length, then the bytes) and fed in order, so that sequences of fragments meet in slots.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ecoa_log_sink.h"
#include "reassemble.h"

void logGenericContainerLevelMessage(char*, int, logLevel_t) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at + 2 <= size) {
        std::size_t length = (std::size_t{data[at]} << 8 | data[at + 1]) % 65508;
        at += 2;
        if (length > size - at) {
            length = size - at;
        }
        // A block of exactly the datagram's size, so that the sanitizer sees any overread.
        std::vector<unsigned char> datagram(data + at, data + at + length);
        at += length;
        unsigned char* message = nullptr;
        unsigned int messageSize = 0;
        reassemble(datagram.data(), static_cast<unsigned int>(datagram.size()), &message,
                   &messageSize);
        std::free(message);
    }
    reassemble_reset();
    return 0;
}
