// libFuzzer target of reassembly: the input is a sequence of datagrams (fuzz_records.h) from
// any senders, each handed to reassemble as the receive threads do, on the receive channel
// that the fragment counter's high byte picks (reassembly does not read it), or on none.
// Every message it delivers must be a whole ELI message: the mark, and exactly 20 +
// payloadSize bytes; unfinished messages never hold more than the total room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ELI_Message.h"
#include "ecoa_log_sink.h"
#include "fuzz_records.h"
#include "reassemble.h"

void logGenericContainerLevelMessage(char*, int, logLevel_t) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Records records(data, size);
    std::vector<unsigned char> datagram;
    bool begun = false;
    while (records.next(datagram)) {
        begun =
            begun || (!datagram.empty() && (datagram[0] & FRAGMENT_PART_MASK) == FRAGMENT_BEGIN);
        unsigned char* message = nullptr;
        unsigned int messageSize = 0;
        const unsigned int channel =
            datagram.size() > 2 ? datagram[2] % (REASSEMBLY_CHANNELS + 1) : REASSEMBLY_CHANNELS;
        if (channel < REASSEMBLY_CHANNELS) {
            reassemble_on(channel, datagram.data(), static_cast<unsigned int>(datagram.size()),
                          &message, &messageSize);
        } else {
            reassemble(datagram.data(), static_cast<unsigned int>(datagram.size()), &message,
                       &messageSize);
        }
        if (reassemble_held_bytes() > REASSEMBLY_TOTAL) {
            std::abort();  // the bound on unfinished messages was passed
        }
        if (message != nullptr) {
            if (messageSize < ELI_HEADER_SIZE || message[0] != 0xEC || message[1] != 0x0A ||
                std::uint64_t{ELI_read_u32(message + 12)} + ELI_HEADER_SIZE != messageSize) {
                std::abort();  // a message that is not whole was delivered
            }
        } else if (messageSize != 0) {
            std::abort();
        }
        std::free(message);
    }
    // Only a BEGIN leaves a partial message behind; emptying all 4096 slots costs more than
    // the rest of a run.
    if (begun) {
        reassemble_reset();
    }
    return 0;
}
