// Default values: every byte of the variable is written, with the exact bit patterns.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>

#include "Defaulter.h"

namespace {

// Fills the variable with a pattern first, so a default that leaves bytes alone shows.
template <typename T>
T defaulted(void (*fn)(T*)) {
    T value;
    // No byte of the values expected below is 0xA5, so a byte left unwritten cannot match by
    // chance.
    std::memset(&value, 0xA5, sizeof value);
    fn(&value);
    return value;
}

// The expected value is the minimum plus one, the negated maximum: -127 is 0x81 in 8 bits and
// -32767 is 0x8001 in 16. The casts to unsigned let the bit patterns be compared without sign
// extension.
TEST(Defaults, SignedIntegersStopOneAboveTheMinimum) {
    EXPECT_EQ(static_cast<unsigned char>(defaulted(default_ECOA__int8)), 0x81);
    EXPECT_EQ(defaulted(default_ECOA__int16), -32767);
    EXPECT_EQ(static_cast<std::uint16_t>(defaulted(default_ECOA__int16)), 0x8001);
    EXPECT_EQ(static_cast<std::uint32_t>(defaulted(default_ECOA__int32)), 0x80000001u);
    EXPECT_EQ(static_cast<std::uint64_t>(defaulted(default_ECOA__int64)), 0x8000000000000001ull);
}

TEST(Defaults, FloatsAreTheMostNegativeFiniteValues) {
    // Sign bit set, the highest finite exponent and a mantissa of all ones make -FLT_MAX; one bit
    // pattern further, 0xFF800000, is minus infinity.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(defaulted(default_ECOA__float32)), 0xFF7FFFFFu);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(defaulted(default_ECOA__double64)),
              0xFFEFFFFFFFFFFFFFull);
}

TEST(Defaults, UnsignedCharAndNamedTypesAreZero) {
    EXPECT_EQ(defaulted(default_ECOA__boolean8), 0);
    EXPECT_EQ(defaulted(default_ECOA__char8), 0);
    EXPECT_EQ(defaulted(default_ECOA__byte), 0);
    EXPECT_EQ(defaulted(default_ECOA__uint8), 0);
    EXPECT_EQ(defaulted(default_ECOA__uint16), 0);
    EXPECT_EQ(defaulted(default_ECOA__uint32), 0u);
    EXPECT_EQ(defaulted(default_ECOA__uint64), 0u);
    // The list compiles only while these functions share one pointer type, so a named type with
    // another underlying type needs a check of its own.
    for (auto fn : {default_ECOA__return_status, default_ECOA__error_id, default_ECOA__asset_id,
                    default_ECOA__asset_type, default_ECOA__error_type,
                    default_ECOA__recovery_action_type, default_ECOA__seek_whence_type}) {
        EXPECT_EQ(defaulted(fn), 0u);
    }
}

TEST(Defaults, TimeRecordsAreZero) {
    const auto hr = defaulted(default_ECOA__hr_time);
    const auto global = defaulted(default_ECOA__global_time);
    const auto duration = defaulted(default_ECOA__duration);
    // The OR is zero only when both fields are, so one check covers the pair.
    EXPECT_EQ(hr.seconds | hr.nanoseconds, 0u);
    EXPECT_EQ(global.seconds | global.nanoseconds, 0u);
    EXPECT_EQ(duration.seconds | duration.nanoseconds, 0u);
}

template <typename Text>
void expect_cleared_text(void (*fn)(Text*)) {
    auto text = std::make_unique<Text>();
    // make_unique has already zeroed the record; without this pattern a default that writes
    // nothing would pass.
    std::memset(text.get(), 0xA5, sizeof(Text));
    fn(text.get());
    EXPECT_EQ(text->current_size, 0u);
    // current_size is 0 by now, yet the whole of data must be cleared, unlike the readers of
    // received texts, which leave the characters past the count alone.
    for (std::size_t i = 0; i < sizeof text->data; ++i) {
        // A failed ASSERT leaves this helper only, so the remaining text types are still checked.
        ASSERT_EQ(text->data[i], 0) << "character " << i;
    }
}

TEST(Defaults, CountedTextsAreEmptyAndCleared) {
    expect_cleared_text(default_ECOA__log);
    expect_cleared_text(default_ECOA__pinfo_filename);
    expect_cleared_text(default_sql__string);
}

}  // namespace
