// Time arithmetic at its boundaries: nanosecond carry and borrow, and the unsigned wrap of
// the seconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ECOA_time_utils.h"

namespace {

// The largest nanosecond part of a normalised time; one more must become a carry.
constexpr std::uint32_t MAX_NS = 999999999u;
constexpr std::uint32_t MAX_S = 0xFFFFFFFFu;

// Two operands and the expected result; the addition and subtraction tests read it with their own
// operator.
struct TimeCase {
    Time_Type one;
    Time_Type two;
    Time_Type result;
};

std::string text(const Time_Type& t) {
    return "{" + std::to_string(t.Seconds) + ", " + std::to_string(t.Nanoseconds) + "}";
}

::testing::AssertionResult same_time(const Time_Type& got, const Time_Type& want) {
    if (got.Seconds == want.Seconds && got.Nanoseconds == want.Nanoseconds) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got {" << got.Seconds << ", " << got.Nanoseconds << "}, want {" << want.Seconds
           << ", " << want.Nanoseconds << "}";
}

TEST(TimeArithmetic, AddCarriesExactlyAboveOneSecondOfNanoseconds) {
    // 600000000 + 399999999 stays at 999999999, and one nanosecond more gives {2, 0}. Two times
    // MAX_NS is 1999999998, hence one carry and 999999998. In the last row the seconds wrap
    // without a carry: MAX_S + 2 is 1.
    const TimeCase cases[] = {
        {{1, 600000000}, {0, 400000000}, {2, 0}},
        {{1, 600000000}, {0, 399999999}, {1, MAX_NS}},
        {{0, MAX_NS}, {0, MAX_NS}, {1, 999999998}},
        {{0, 0}, {0, 0}, {0, 0}},
        {{7, 0}, {0, MAX_NS}, {7, MAX_NS}},
        {{MAX_S, 500000000}, {0, 500000000}, {0, 0}},  // the carry wraps the seconds
        {{MAX_S, 0}, {2, 1}, {1, 1}},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(text(c.one) + " + " + text(c.two));
        EXPECT_TRUE(same_time(ECOA__APOS__addTimes(c.one, c.two), c.result));
        // The operands are swapped as well, since the carry must not depend on their order.
        EXPECT_TRUE(same_time(ECOA__APOS__addTimes(c.two, c.one), c.result));
    }
}

// Both subtractions follow one rule, each on its own types.
TEST(TimeArithmetic, SubtractBorrowsAndWrapsWithoutSign) {
    // In the first row 100 - 200 borrows a second: 1000000100 - 200 is 999999900, and 5 - 3 - 1
    // leaves 1. One nanosecond below zero gives both maxima, as the borrow wraps the seconds.
    const TimeCase cases[] = {
        {{5, 100}, {3, 200}, {1, 999999900}},
        {{3, 200}, {3, 200}, {0, 0}},
        {{3, 0}, {4, 0}, {MAX_S, 0}},
        {{0, 0}, {0, 1}, {MAX_S, MAX_NS}},
        {{10, 0}, {0, MAX_NS}, {9, 1}},
        {{MAX_S, MAX_NS}, {0, 0}, {MAX_S, MAX_NS}},
        {{2, 5}, {1, 5}, {1, 0}},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(text(c.one) + " - " + text(c.two));
        EXPECT_TRUE(same_time(ECOA__APOS__subtractTimes(c.one, c.two), c.result));

        // The fields are copied into the other types, so the same table and the same comparison
        // serve both functions.
        const ECOA__duration d = ECOA_subtractTimes({c.one.Seconds, c.one.Nanoseconds},
                                                    {c.two.Seconds, c.two.Nanoseconds});
        EXPECT_TRUE(same_time({d.seconds, d.nanoseconds}, c.result));
    }
}

TEST(TimeArithmetic, SubtractUndoesAdd) {
    // The sum is 1049000000 nanoseconds, so the addition carries to {1700000001, 49000000} and the
    // subtraction has to borrow that second back.
    const Time_Type base = {1700000000, 999000000};
    const Time_Type period = {0, 50000000};
    EXPECT_TRUE(
        same_time(ECOA__APOS__subtractTimes(ECOA__APOS__addTimes(base, period), period), base));
}

TEST(TimeArithmetic, MoreThanIsStrictAndUnsigned) {
    struct Case {
        Time_Type one;
        Time_Type two;
        ECOA__boolean8 later;
    };
    // Seconds decide first, so {2, 0} is later than {1, MAX_NS}; nanoseconds count only when the
    // seconds are equal. Equal times give 0. The row with 0x80000000 nanoseconds lies outside the
    // normal range and checks that this part is unsigned too.
    const Case cases[] = {
        {{4, 100}, {4, 100}, 0},
        {{2, 0}, {1, MAX_NS}, 1},
        {{1, MAX_NS}, {2, 0}, 0},
        {{5, 2}, {5, 1}, 1},
        {{5, 1}, {5, 2}, 0},
        {{0x80000000u, 0}, {0x7FFFFFFFu, MAX_NS}, 1},  // a signed comparison would say 0
        {{0, 0x80000000u}, {0, 1}, 1},
        {{MAX_S, 0}, {0, MAX_NS}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.one) + " > " + text(c.two));
        EXPECT_EQ(ECOA__APOS__Time_More_Than(c.one, c.two), c.later);
    }
}

}  // namespace
