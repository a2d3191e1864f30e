// The big-endian wire form of every ECOA type: byte examples both ways, and round trips of
// the values where a byte-order or sign mistake would show.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Defaulter.h"
#include "ELI_ECOA__deserialiser.h"
#include "ELI_ECOA__serialiser.h"
#include "ELI_In__deserialiser.h"
#include "ELI_Out__serialiser.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Compares memory, not values: it works for structs without an operator== and tells -0.0 from 0.0.
// It also sees padding and unused array space, so both objects must start out zeroed.
template <typename T>
bool same_representation(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The two std::function members hide the ECOA type, so rows of scalars, structs and texts fit in
// one table and one test body.
struct WireCase {
    std::string name;
    Bytes bytes;
    // The argument points to the caller's cursor, which the serialiser moves past what it wrote.
    // The test measures the written length from that.
    std::function<void(unsigned char**)> write;
    // Reads `bytes` back and says whether the value equals the one written.
    std::function<bool(unsigned char**)> reads_back;
};

void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

// The rows name T explicitly. A literal such as 2 would otherwise deduce int and clash with the
// serialiser's parameter type, and a braced value such as {5, 7} deduces nothing.
template <typename T>
WireCase wire(std::string name, T value, Bytes bytes, void (*ser)(T, unsigned char**),
              void (*deser)(unsigned char**, T*)) {
    return {std::move(name), std::move(bytes), [value, ser](unsigned char** p) { ser(value, p); },
            [value, deser](unsigned char** p) {
                // Zeroed so that bytes the deserialiser does not set, such as a log's data past
                // its current size, match the zeroed ones in the value written.
                T got{};
                deser(p, &got);
                return same_representation(got, value);
            }};
}

// The text must fit into the data array of Text, as no length is checked here. No terminator is
// added: current_size alone says where the text ends.
template <typename Text>
Text text_of(const std::string& s) {
    // The zeroed tail is what lets same_representation compare a whole text object, unused space
    // included.
    Text t{};
    t.current_size = static_cast<ECOA__uint32>(s.size());
    std::memcpy(t.data, s.data(), s.size());
    return t;
}

// sql__string is passed by value and too large to copy into a capture cheaply; build it per call.
WireCase sql_wire(std::string name, std::string text, Bytes bytes) {
    return {std::move(name), std::move(bytes),
            [text](unsigned char** p) { serialise_sql__string(text_of<sql__string>(text), p); },
            [text](unsigned char** p) {
                // Held on the heap because the type is large for a stack frame.
                auto got = std::make_unique<sql__string>();
                deserialise_sql__string(p, got.get());
                // Compares the length and then only the used characters, unlike the whole-object
                // comparison in wire. For the empty text the length decides alone.
                return got->current_size == text.size() &&
                       std::memcmp(got->data, text.data(), text.size()) == 0;
            }};
}

std::vector<WireCase> wire_cases() {
    ECOA__int64 int64_default;
    // Taken from the defaulter instead of being written as a literal, so the int64 row also pins
    // the default. Its expected bytes, 0x80 then zeros then 1, are the lowest int64 plus one.
    default_ECOA__int64(&int64_default);
    // Expected bytes are written out by hand, highest byte first: -32767 is 0x8001 and 999999999
    // is 0x3B9AC9FF. Structs are their fields in order. A text is a four-byte length and then its
    // characters, so "abc" takes 7 bytes. The boolean 7 must stay 7 and not become 1.
    return {
        wire<ECOA__int32>("int32_2", 2, {0, 0, 0, 2}, serialise_ECOA__int32,
                          deserialise_ECOA__int32),
        wire<ECOA__int32>("int32_minus2", -2, {0xFF, 0xFF, 0xFF, 0xFE}, serialise_ECOA__int32,
                          deserialise_ECOA__int32),
        wire<ECOA__int16>("int16_minus32767", -32767, {0x80, 0x01}, serialise_ECOA__int16,
                          deserialise_ECOA__int16),
        wire<ECOA__uint16>("uint16", 0xA1B2, {0xA1, 0xB2}, serialise_ECOA__uint16,
                           deserialise_ECOA__uint16),
        wire<ECOA__uint32>("uint32", 0x01020304u, {1, 2, 3, 4}, serialise_ECOA__uint32,
                           deserialise_ECOA__uint32),
        wire<ECOA__int64>("int64_default", int64_default, {0x80, 0, 0, 0, 0, 0, 0, 1},
                          serialise_ECOA__int64, deserialise_ECOA__int64),
        wire<ECOA__uint64>("uint64", 0x0102030405060708ull, {1, 2, 3, 4, 5, 6, 7, 8},
                           serialise_ECOA__uint64, deserialise_ECOA__uint64),
        wire<ECOA__float32>("float32_one", 1.0f, {0x3F, 0x80, 0, 0}, serialise_ECOA__float32,
                            deserialise_ECOA__float32),
        wire<ECOA__double64>("double64_one", 1.0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
                             serialise_ECOA__double64, deserialise_ECOA__double64),
        wire<ECOA__boolean8>("boolean8_not_normalised", 7, {0x07}, serialise_ECOA__boolean8,
                             deserialise_ECOA__boolean8),
        wire<ECOA__int8>("int8_0x81", static_cast<ECOA__int8>(0x81), {0x81}, serialise_ECOA__int8,
                         deserialise_ECOA__int8),
        wire<ECOA__char8>("char8", 'a', {0x61}, serialise_ECOA__char8, deserialise_ECOA__char8),
        wire<ECOA__byte>("byte", 0xFE, {0xFE}, serialise_ECOA__byte, deserialise_ECOA__byte),
        wire<ECOA__uint8>("uint8", 0x80, {0x80}, serialise_ECOA__uint8, deserialise_ECOA__uint8),
        wire<ECOA__return_status>("return_status", 8, {0, 0, 0, 8}, serialise_ECOA__return_status,
                                  deserialise_ECOA__return_status),
        wire<ECOA__error_id>("error_id", 0x10203040u, {0x10, 0x20, 0x30, 0x40},
                             serialise_ECOA__error_id, deserialise_ECOA__error_id),
        wire<ECOA__asset_id>("asset_id", 1, {0, 0, 0, 1}, serialise_ECOA__asset_id,
                             deserialise_ECOA__asset_id),
        wire<ECOA__asset_type>("asset_type", 2, {0, 0, 0, 2}, serialise_ECOA__asset_type,
                               deserialise_ECOA__asset_type),
        wire<ECOA__error_type>("error_type", 3, {0, 0, 0, 3}, serialise_ECOA__error_type,
                               deserialise_ECOA__error_type),
        wire<ECOA__recovery_action_type>("recovery_action_type", 4, {0, 0, 0, 4},
                                         serialise_ECOA__recovery_action_type,
                                         deserialise_ECOA__recovery_action_type),
        wire<ECOA__seek_whence_type>("seek_whence_type", 0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF},
                                     serialise_ECOA__seek_whence_type,
                                     deserialise_ECOA__seek_whence_type),
        wire<ECOA__hr_time>("hr_time_5s_7ns", {5, 7}, {0, 0, 0, 5, 0, 0, 0, 7},
                            serialise_ECOA__hr_time, deserialise_ECOA__hr_time),
        wire<ECOA__global_time>("global_time", {0x01020304u, 999999999u},
                                {1, 2, 3, 4, 0x3B, 0x9A, 0xC9, 0xFF}, serialise_ECOA__global_time,
                                deserialise_ECOA__global_time),
        wire<ECOA__duration>("duration", {0, 1000}, {0, 0, 0, 0, 0, 0, 0x03, 0xE8},
                             serialise_ECOA__duration, deserialise_ECOA__duration),
        wire<ECOA__log>("log_abc", text_of<ECOA__log>("abc"), {0, 0, 0, 3, 'a', 'b', 'c'},
                        serialise_ECOA__log, deserialise_ECOA__log),
        wire<ECOA__pinfo_filename>("pinfo_filename_empty", text_of<ECOA__pinfo_filename>(""),
                                   {0, 0, 0, 0}, serialise_ECOA__pinfo_filename,
                                   deserialise_ECOA__pinfo_filename),
        sql_wire("sql_string_abc", "abc", {0, 0, 0, 3, 0x61, 0x62, 0x63}),
        sql_wire("sql_string_empty", "", {0, 0, 0, 0}),
    };
}

class WireForm : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireForm, WritesExactlyTheBytesAndReadsThemBack) {
    const WireCase& c = GetParam();
    // Eight spare bytes of 0xEE follow the room for the value. They catch a serialiser that writes
    // too much without letting it leave the buffer.
    Bytes out(c.bytes.size() + 8, 0xEE);
    unsigned char* p = out.data();
    c.write(&p);
    // The cursor must stop right behind the value, or whatever is serialised next would land in
    // the wrong place.
    EXPECT_EQ(p - out.data(), static_cast<std::ptrdiff_t>(c.bytes.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.bytes.size())),
              c.bytes);
    // For a four-byte value this looks at bytes 4 to 11. A stray write of 0xEE itself would go
    // unnoticed.
    for (std::size_t i = c.bytes.size(); i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0xEE) << "byte " << i << " written past the value";
    }

    // Reads from the expected bytes and not from out, so a mistake made the same way in both
    // directions cannot cancel itself. A copy is needed because the row is const and the
    // deserialiser takes a pointer to non-const bytes.
    Bytes in = c.bytes;
    unsigned char* q = in.data();
    EXPECT_TRUE(c.reads_back(&q));
    EXPECT_EQ(q - in.data(), static_cast<std::ptrdiff_t>(c.bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(ByteExamples, WireForm, ::testing::ValuesIn(wire_cases()),
                         [](const ::testing::TestParamInfo<WireCase>& row) {
                             return row.param.name;
                         });

// Checks only that the two directions agree. A byte order wrong in both would pass here, and the
// byte examples above are what rule that out.
template <typename T>
T round_trip(T value, void (*ser)(T, unsigned char**), void (*deser)(unsigned char**, T*)) {
    // Large enough for the scalars passed here, whose wire form takes sizeof(T) bytes.
    unsigned char buffer[sizeof(T)];
    unsigned char* p = buffer;
    ser(value, &p);
    T got{};
    // Serialising moved p to the end of the value, so it goes back to the start before reading.
    p = buffer;
    deser(&p, &got);
    return got;
}

TEST(WireRoundTrip, IntegerExtremesKeepTheirValue) {
    using L16 = std::numeric_limits<ECOA__int16>;
    // The elements of the braced list must share one type for the loop to compile, hence
    // ECOA__int16{-1} in place of a plain -1.
    for (ECOA__int16 v : {L16::min(), L16::max(), ECOA__int16{-1}, ECOA__int16{0}}) {
        EXPECT_EQ(round_trip(v, serialise_ECOA__int16, deserialise_ECOA__int16), v);
    }
    using L32 = std::numeric_limits<ECOA__int32>;
    for (ECOA__int32 v : {L32::min(), L32::max(), -1, 0}) {
        EXPECT_EQ(round_trip(v, serialise_ECOA__int32, deserialise_ECOA__int32), v);
    }
    using L64 = std::numeric_limits<ECOA__int64>;
    // In 0x00FF00FF00FF00FF high and low bytes alternate, so a byte that is sign-extended while
    // the value is put together spills ones into its zero neighbour.
    for (ECOA__int64 v :
         {L64::min(), L64::max(), ECOA__int64{-1}, ECOA__int64{0x00FF00FF00FF00FF}}) {
        EXPECT_EQ(round_trip(v, serialise_ECOA__int64, deserialise_ECOA__int64), v);
    }
    // The last value has only the top bit set, which a detour through a signed type could disturb.
    for (ECOA__uint64 v :
         {ECOA__uint64{0}, ~ECOA__uint64{0}, ECOA__uint64{0x8000000000000000ull}}) {
        EXPECT_EQ(round_trip(v, serialise_ECOA__uint64, deserialise_ECOA__uint64), v);
    }
    // Counts in int because an eight-bit variable can never exceed 127, so the loop would not end.
    for (int v = -128; v <= 127; ++v) {
        const auto c = static_cast<ECOA__int8>(v);
        EXPECT_EQ(round_trip(c, serialise_ECOA__int8, deserialise_ECOA__int8), c);
    }
}

// Floating values travel as bit patterns: a conversion through an integer value or a
// floating register that quiets NaNs would change them.
TEST(WireRoundTrip, FloatBitPatternsAreKeptExactly) {
    // In order: negative zero, the smallest subnormal, plus infinity, the most negative finite
    // value and a quiet NaN with payload bits 0x123.
    for (std::uint32_t bits : {0x80000000u, 0x00000001u, 0x7F800000u, 0xFF7FFFFFu, 0x7FC00123u}) {
        const auto v = std::bit_cast<ECOA__float32>(bits);
        // The comparison is made on the bits since a NaN is unequal even to itself, and -0.0 ==
        // 0.0 would hide a lost sign.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(
                      round_trip(v, serialise_ECOA__float32, deserialise_ECOA__float32)),
                  bits);
    }
    // The same kinds of value in 64 bits, without infinity: negative zero, smallest subnormal,
    // most negative finite value and a quiet NaN with payload 0xABC.
    for (std::uint64_t bits : {0x8000000000000000ull, 0x0000000000000001ull, 0xFFEFFFFFFFFFFFFFull,
                               0x7FF8000000000ABCull}) {
        const auto v = std::bit_cast<ECOA__double64>(bits);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(
                      round_trip(v, serialise_ECOA__double64, deserialise_ECOA__double64)),
                  bits);
    }
}

// Values written one after another are read back in order, each from where the last ended.
TEST(WireRoundTrip, ASequenceOfValuesReadsBackInOrder) {
    // More room than the 25 bytes that are written.
    Bytes buffer(64, 0);
    unsigned char* p = buffer.data();
    serialise_ECOA__boolean8(1, &p);
    serialise_ECOA__int16(-2, &p);
    serialise_ECOA__log(text_of<ECOA__log>("hi"), &p);
    serialise_ECOA__double64(-0.5, &p);
    serialise_ECOA__duration({3, 4}, &p);
    const auto written = p - buffer.data();
    // The six bytes are the log: a four-byte length plus "hi". Nothing is padded, so the double
    // starts at the odd offset 9 and the duration at 17, and neither direction may count on
    // aligned addresses.
    EXPECT_EQ(written, 1 + 2 + 6 + 8 + 8);

    unsigned char* q = buffer.data();
    ECOA__boolean8 b = 0;
    ECOA__int16 s = 0;
    ECOA__log log{};
    ECOA__double64 d = 0;
    ECOA__duration dur{};
    // The bytes carry no type tags, so these calls must follow the order of the writes exactly. A
    // swapped pair would read from the wrong offsets.
    deserialise_ECOA__boolean8(&q, &b);
    deserialise_ECOA__int16(&q, &s);
    deserialise_ECOA__log(&q, &log);
    deserialise_ECOA__double64(&q, &d);
    deserialise_ECOA__duration(&q, &dur);
    EXPECT_EQ(q - buffer.data(), written);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(s, -2);
    // Built from the length, as the wire form has no terminator.
    EXPECT_EQ(std::string(log.data, log.current_size), "hi");
    // Exact equality is fine here because -0.5 has an exact binary form.
    EXPECT_EQ(d, -0.5);
    EXPECT_EQ(dur.seconds, 3u);
    EXPECT_EQ(dur.nanoseconds, 4u);
}

}  // namespace
