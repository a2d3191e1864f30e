// libFuzzer target of the bounded readers of counted texts and of the fixed-size readers of
// serialised types.  The input is a stream: one selector byte names the reader, which then
// reads at that point with the rest of the input as what remains.  A checked reader must
// either take exactly its count and text, within the capacity, or refuse and change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ECOA.h"
#include "ELI_ECOA__deserialiser.h"
#include "ELI_In__deserialiser.h"
#include "ELI_Message.h"
#include "ecoa_log_sink.h"

void logGenericContainerLevelMessage(char*, int, logLevel_t) {}

namespace {

constexpr unsigned char UNTOUCHED = 0xA5;
constexpr std::size_t COUNT_SIZE = 4;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Runs one checked reader of a text of `capacity` characters (`size_field` and `text` in a
// heap block of exactly that type) and checks the outcome against the rule.
template <typename T, typename Reader>
bool read_checked(unsigned char** at, std::size_t remaining, ECOA__uint32 capacity, Reader reader) {
    auto value = std::make_unique<T>();
    value->current_size = 0xDEADBEEF;
    std::memset(value->data, UNTOUCHED, sizeof value->data);
    unsigned char* const before = *at;
    const bool taken = reader(at, remaining, value.get());
    if (!taken) {
        require(*at == before && value->current_size == 0xDEADBEEF);
        const std::size_t probe = capacity < 64 ? capacity : 64;
        for (std::size_t i = 0; i < probe; ++i) {
            require(static_cast<unsigned char>(value->data[i]) == UNTOUCHED);
        }
        return false;
    }
    const ECOA__uint32 count = ELI_read_u32(before);
    require(remaining >= COUNT_SIZE && count <= capacity && count <= remaining - COUNT_SIZE);
    require(value->current_size == count && *at == before + COUNT_SIZE + count);
    require(std::memcmp(value->data, before + COUNT_SIZE, count) == 0);
    return true;
}

// A fixed-size reader, used as its callers do: only where its bytes are there.
template <typename T>
bool read_fixed(unsigned char** at, std::size_t remaining, std::size_t wire,
                void (*reader)(unsigned char**, T*)) {
    if (remaining < wire) {
        return false;
    }
    T value{};
    unsigned char* const before = *at;
    reader(at, &value);
    require(*at == before + wire);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The readers take a pointer to non-const bytes: a copy in a block of exactly the size.
    std::vector<unsigned char> input(data, data + size);
    unsigned char* at = input.data();
    unsigned char* const end = input.data() + input.size();
    bool going = true;
    while (going && at < end) {
        const unsigned char selector = *at++;
        const std::size_t remaining = static_cast<std::size_t>(end - at);
        switch (selector % 10) {
            case 0:
                going = read_checked<sql__string>(&at, remaining, sql__string_MAXSIZE,
                                                  deserialise_checked_sql__string);
                break;
            case 1:
                going = read_checked<ECOA__log>(&at, remaining, ECOA__log_MAXSIZE,
                                                deserialise_checked_ECOA__log);
                break;
            case 2:
                going =
                    read_checked<ECOA__pinfo_filename>(&at, remaining, ECOA__pinfo_filename_MAXSIZE,
                                                       deserialise_checked_ECOA__pinfo_filename);
                break;
            case 3: {
                // The rule itself with a small capacity taken from the selector.
                const ECOA__uint32 capacity = selector >> 4;
                going = read_checked<ECOA__log>(
                    &at, remaining, capacity,
                    [capacity](unsigned char** p, std::size_t r, ECOA__log* v) {
                        return deserialise_checked_counted_text(p, r, &v->current_size, v->data,
                                                                capacity);
                    });
                break;
            }
            case 4:
                going = read_fixed(&at, remaining, 2, deserialise_ECOA__uint16);
                break;
            case 5:
                going = read_fixed(&at, remaining, 4, deserialise_ECOA__uint32);
                break;
            case 6:
                going = read_fixed(&at, remaining, 8, deserialise_ECOA__int64);
                break;
            case 7:
                going = read_fixed(&at, remaining, 8, deserialise_ECOA__double64);
                break;
            case 8:
                going = read_fixed(&at, remaining, 8, deserialise_ECOA__hr_time);
                break;
            default:
                going = read_fixed(&at, remaining, 4, deserialise_ECOA__float32);
                break;
        }
    }
    return 0;
}
