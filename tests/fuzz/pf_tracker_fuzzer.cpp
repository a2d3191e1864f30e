// libFuzzer target of the platform manager's tracker: the input is a sequence of messages
// (fuzz_records.h), each handed to the tracker as from the client its first byte picks, a
// little later each time, with the silence check between them.  Every message the tracker
// sends must be a whole ELI message of PD 0.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ELI_Message.h"
#include "fuzz_records.h"
#include "platform_tracker.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void check_sent(int client, const std::vector<unsigned char>& message) {
    require(client >= 0 && client < pfm::CLIENT_COUNT);
    require(message.size() >= ELI_HEADER_SIZE && message[0] == 0xEC && message[1] == 0x0A);
    require(ELI_read_u32(message.data() + 4) == 0);
    require(std::uint64_t{ELI_read_u32(message.data() + 12)} + ELI_HEADER_SIZE == message.size());
}

void check_line(const std::string& line) {
    require(!line.empty() && line.back() != '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace std::chrono;
    pfm::PlatformTracker tracker(milliseconds(3000), check_sent, check_line);
    auto now = pfm::PlatformTracker::Clock::time_point{} + hours(1);
    fuzz::Records records(data, size);
    std::vector<unsigned char> record;
    while (records.next(record)) {
        // The first byte: the client (bit 0) and how long after the previous message (x 100 ms).
        const unsigned char control = record.empty() ? 0 : record[0];
        const int client = control & 1;
        now += milliseconds(100 * (control >> 1));
        tracker.check_silence(now);
        // The message itself in a block of exactly its size.
        const std::vector<unsigned char> message(record.begin() + (record.empty() ? 0 : 1),
                                                 record.end());
        tracker.on_message(client, message.data(), message.size(), now);
    }
    tracker.request_status();
    tracker.announce();
    return 0;
}
