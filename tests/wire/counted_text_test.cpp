// Counted texts read from received bytes: a hostile count never writes past `data` nor reads
// past the received bytes.  Run under AddressSanitizer: input and record are heap blocks of
// exactly their size, and a guard behind the record catches overruns in plain builds too.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ELI_ECOA__deserialiser.h"
#include "ELI_In__deserialiser.h"

namespace {

// Runs one set of checks on the counted-text readers of three record types, with TextTraits
// mapping a type to its capacity and its two readers. A test builds its input with received, lays
// out a patterned record with sentinel_record, calls a reader, then checks how far the read
// pointer moved and what the record holds. The last test uses a plain record holding an earlier
// text instead. A type added to TextTypes needs its own TextTraits specialisation, since the
// primary template is only declared.
template <typename Text>
struct TextTraits;

template <>
struct TextTraits<ECOA__log> {
    static constexpr ECOA__uint32 capacity = ECOA__log_MAXSIZE;
    static constexpr auto checked = deserialise_checked_ECOA__log;
    static constexpr auto unchecked = deserialise_ECOA__log;
};
template <>
struct TextTraits<ECOA__pinfo_filename> {
    static constexpr ECOA__uint32 capacity = ECOA__pinfo_filename_MAXSIZE;
    static constexpr auto checked = deserialise_checked_ECOA__pinfo_filename;
    static constexpr auto unchecked = deserialise_ECOA__pinfo_filename;
};
template <>
struct TextTraits<sql__string> {
    static constexpr ECOA__uint32 capacity = sql__string_MAXSIZE;
    static constexpr auto checked = deserialise_checked_sql__string;
    static constexpr auto unchecked = deserialise_sql__string;
};

// This is 'Z' in ASCII, while body_char yields lowercase letters only, so an unwritten character
// cannot pass for copied text.
constexpr unsigned char SENTINEL = 0x5A;
constexpr ECOA__uint32 SENTINEL_SIZE = 0xDEADBEEF;

// The guard starts right after the record, so the first bytes written past the end of text land in
// it.
template <typename Text>
struct Guarded {
    Text text;
    unsigned char guard[64];
};

template <typename Text>
std::unique_ptr<Guarded<Text>> sentinel_record() {
    auto r = std::make_unique<Guarded<Text>>();
    // Padding is filled too, which lets the memcmp of two such records compare whole blocks.
    std::memset(r.get(), SENTINEL, sizeof(Guarded<Text>));
    r->text.current_size = SENTINEL_SIZE;
    return r;
}

template <typename Text>
bool guard_intact(const Guarded<Text>& r) {
    for (unsigned char b : r.guard) {
        if (b != SENTINEL) {
            return false;
        }
    }
    return true;
}

// The letters repeat every 26 characters: index 25 gives 'z' and index 26 gives 'a' again.
char body_char(std::size_t i) {
    return static_cast<char>('a' + i % 26);
}

// The received bytes, in a heap block of exactly `remaining` bytes: a count, then text.
std::unique_ptr<unsigned char[]> received(ECOA__uint32 count, std::size_t remaining) {
    auto bytes = std::make_unique<unsigned char[]>(remaining);
    const unsigned char header[4] = {
        static_cast<unsigned char>(count >> 24), static_cast<unsigned char>(count >> 16),
        static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)};
    // With fewer than 4 bytes remaining the count itself is cut: 3 leaves out its lowest byte, and
    // 0 writes nothing.
    for (std::size_t i = 0; i < remaining; ++i) {
        bytes[i] = i < 4 ? header[i] : static_cast<unsigned char>(body_char(i - 4));
    }
    return bytes;
}

template <typename Text>
void expect_text_read(const Guarded<Text>& r, ECOA__uint32 size) {
    EXPECT_EQ(r.text.current_size, size);
    // The loop covers the whole capacity, so characters written past `size` show as well as wrong
    // ones inside it.
    for (std::size_t i = 0; i < sizeof r.text.data; ++i) {
        const char want = i < size ? body_char(i) : static_cast<char>(SENTINEL);
        ASSERT_EQ(r.text.data[i], want) << "character " << i;
    }
    EXPECT_TRUE(guard_intact(r));
}

template <typename Text>
class CountedText : public ::testing::Test {};

using TextTypes = ::testing::Types<ECOA__log, ECOA__pinfo_filename, sql__string>;
TYPED_TEST_SUITE(CountedText, TextTypes);

TYPED_TEST(CountedText, CheckedReaderAcceptsOnlyCountsThatFitBothBuffers) {
    using Traits = TextTraits<TypeParam>;
    constexpr ECOA__uint32 cap = Traits::capacity;
    struct Case {
        const char* name;
        ECOA__uint32 count;
        std::size_t remaining;
        bool accepted;
    };
    // A count is accepted when it is within the capacity and 4 + count bytes remain. Count 3 needs
    // 7 bytes, so 7 or 20 will do, while count 5 needs 9 and fails with 8. The cap + 1 case
    // supplies all its bytes, so only the capacity can refuse it. For 0xFFFFFFFF, a 32-bit 4 +
    // count would wrap to 3 and seem to fit.
    const Case cases[] = {
        {"text fills the bytes", 3, 7, true},
        {"empty text", 0, 4, true},
        {"text at capacity", cap, 4 + std::size_t{cap}, true},
        {"bytes beyond the text", 3, 20, true},
        {"count above capacity", cap + 1, 4 + std::size_t{cap} + 1, false},
        {"count of 0xFFFFFFFF", 0xFFFFFFFFu, 4 + std::size_t{cap}, false},
        {"count above the bytes remaining", 5, 8, false},
        {"count cut short", 0, 3, false},
        {"nothing remaining", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = received(c.count, c.remaining);
        auto record = sentinel_record<TypeParam>();
        unsigned char* p = bytes.get();

        const bool ok = Traits::checked(&p, c.remaining, &record->text);

        ASSERT_EQ(ok, c.accepted);
        if (ok) {
            // The pointer stops behind the text, not at the end of the input: count 3 in 20 bytes
            // leaves 13 unread.
            EXPECT_EQ(p, bytes.get() + 4 + c.count);
            expect_text_read(*record, c.count);
        } else {
            // A refusal has no side effects: the pointer stays on the count, and the record,
            // current_size included, keeps its pattern.
            EXPECT_EQ(p, bytes.get());
            auto untouched = sentinel_record<TypeParam>();
            EXPECT_EQ(std::memcmp(record.get(), untouched.get(), sizeof *record), 0);
        }
    }
}

// The unchecked reader keeps its contract (the caller vouches for the bytes) but clamps a
// count above the capacity: it copies and consumes the capacity only.
TYPED_TEST(CountedText, UncheckedReaderClampsACountAboveCapacity) {
    using Traits = TextTraits<TypeParam>;
    constexpr ECOA__uint32 cap = Traits::capacity;
    for (ECOA__uint32 count : {cap, cap + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        // The block ends with the last character that fits, so copying by the raw count would run
        // off it.
        auto bytes = received(count, 4 + std::size_t{cap});
        auto record = sentinel_record<TypeParam>();
        unsigned char* p = bytes.get();

        Traits::unchecked(&p, &record->text);

        EXPECT_EQ(p, bytes.get() + 4 + cap);
        expect_text_read(*record, cap);
    }
}

// Characters past the new count keep what they held; no terminator is added.
TYPED_TEST(CountedText, ShorterTextOverwritesOnlyItsOwnCharacters) {
    using Traits = TextTraits<TypeParam>;
    auto record = std::make_unique<TypeParam>();
    record->current_size = 5;
    std::memcpy(record->data, "hello", 5);
    unsigned char bytes[] = {0, 0, 0, 2, 'h', 'i'};

    unsigned char* p = bytes;
    Traits::unchecked(&p, record.get());
    EXPECT_EQ(p, bytes + sizeof bytes);
    EXPECT_EQ(record->current_size, 2u);
    EXPECT_EQ(std::string(record->data, 5), "hillo");

    // The first read left "hillo" behind. Without this reset the last check would pass even if the
    // checked reader wrote nothing.
    std::memcpy(record->data, "hello", 5);
    p = bytes;
    ASSERT_TRUE(Traits::checked(&p, sizeof bytes, record.get()));
    EXPECT_EQ(std::string(record->data, 5), "hillo");
}

}  // namespace
