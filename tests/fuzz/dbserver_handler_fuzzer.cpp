// libFuzzer target of dbServer's message handler: the input is one complete ELI message,
// handed to the handler as from each client in turn, against a small seeded database.
// Every message it sends back must be a whole ELI message of PD 1.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ELI_Message.h"
#include "fuzz_database.h"
#include "message_handler.h"
#include "query_engine.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void check_sent(int client, const std::vector<unsigned char>& message) {
    require(client >= 0 && client < dbserver::CLIENT_COUNT);
    require(message.size() >= ELI_HEADER_SIZE && message[0] == 0xEC && message[1] == 0x0A);
    require(ELI_read_u32(message.data() + 4) == 1);
    require(std::uint64_t{ELI_read_u32(message.data() + 12)} + ELI_HEADER_SIZE == message.size());
}

void check_line(const std::string& line) {
    // Lines are given without their newline.
    require(!line.empty() && line.back() != '\n');
}

std::unique_ptr<dbserver::QueryEngine> g_engine;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string path =
        fuzz_support::make_fuzz_database("dbserver-fuzz", [] { g_engine.reset(); });
    g_engine = std::make_unique<dbserver::QueryEngine>(path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dbserver::MessageHandler handler(*g_engine, check_sent, check_line, true);
    // A block of exactly the message's size, so that the sanitizer sees any read past it.
    const std::vector<unsigned char> message(data, data + size);
    for (int client = 0; client < dbserver::CLIENT_COUNT; ++client) {
        handler.on_message(client, message.data(), message.size());
    }
    return 0;
}
