// The monitoring endpoint's reading of datagrams: escaping, kind and PD, the filters and
// the summary.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "deployment_table.h"
#include "line_filter.h"
#include "monitor_line.h"
#include "summary.h"

namespace {

// Checks the text side of the monitor without a socket or a process: strings go straight into the
// functions and classes that read a datagram. Escaping and the reading of kind and PD are pure
// functions, so they are tested from tables of named cases. LineFilter and Summary build up state
// from call to call, and their tests depend on the order of the calls. Names and instance paths
// come from the deployment table, so the tests follow it when it changes.
const std::string ALPHA = deployment::clients[0].PD_NAME;
const std::string BRAVO = deployment::clients[1].PD_NAME;
const std::string ALPHA_PATH = deployment::clients[0].MODULE_INSTANCE_PATH;
const std::string BRAVO_PATH = deployment::clients[1].MODULE_INSTANCE_PATH;

std::string escaped(const std::string& raw) {
    // The size is passed along, so a zero byte inside the datagram does not end it.
    return monitor::escape_datagram(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// `name` becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores and wants no duplicates. `raw` is a std::string because it may hold zero bytes.
struct EscapeCase {
    std::string name;
    std::string raw;
    std::string shown;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as the
// struct; otherwise a failure would print the object's raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class Escape : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, ShowsOneLine) {
    EXPECT_EQ(escaped(GetParam().raw), GetParam().shown);
}

// One newline at the end is dropped and the rest made visible: "two" with two newlines keeps one
// as backslash and n. A backslash is doubled, so an escape cannot be confused with text that looks
// like one. "Binary" gives its length, 8, because a string built from the bare literal would stop
// at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Escape,
    testing::Values(
        EscapeCase{"ContainerLine", "$4_" + BRAVO + "~Level1/1 2:alive - sent PD status\n",
                   "$4_" + BRAVO + "~Level1/1 2:alive - sent PD status"},
        EscapeCase{"StateLine", "$3_" + BRAVO_PATH + ":READY", "$3_" + BRAVO_PATH + ":READY"},
        // Only one trailing newline is the line's own.
        EscapeCase{"TwoNewlines", "two\n\n", "two\\n"},
        EscapeCase{"Controls", "a\nb\tc\rd\\e", "a\\nb\\tc\\rd\\\\e"},
        EscapeCase{"Binary", std::string("nul\0bel\x07", 8) + "\xFF", "nul\\x00bel\\x07\\xFF"},
        EscapeCase{"NewlineOnly", "\n", ""}, EscapeCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<EscapeCase>& p) { return p.param.name; });

// An empty `pd` means that the text names none.
struct KindCase {
    std::string name;
    std::string text;
    monitor::LineKind kind;
    std::string pd;
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class KindAndPd : public testing::TestWithParam<KindCase> {};

TEST_P(KindAndPd, FollowThePrefix) {
    EXPECT_EQ(monitor::kind_of(GetParam().text), GetParam().kind);
    EXPECT_EQ(monitor::pd_of(GetParam().text), GetParam().pd);
}

// For $4_ and $5_ the PD is what stands between the prefix and the tilde; without a tilde the kind
// still holds but the PD is empty. For $3_ the instance path is looked up in the table, and an
// unknown one gives its part before the slash, here NoClient9. "$4" is shorter than a prefix and
// so is of kind other.
INSTANTIATE_TEST_SUITE_P(
    Cases, KindAndPd,
    testing::Values(
        KindCase{"Container", "$4_" + BRAVO + "~Level1/1 2:x", monitor::LineKind::container, BRAVO},
        KindCase{"Generic", "$4_GENERIC~Level1/1 2:x", monitor::LineKind::container, "GENERIC"},
        KindCase{"Module", "$5_" + ALPHA + "~WARNING/1 7:disk low", monitor::LineKind::module,
                 ALPHA},
        // A module state names the component instance: its PD is looked up.
        KindCase{"StateAlpha", "$3_" + ALPHA_PATH + ":RUNNING", monitor::LineKind::state, ALPHA},
        KindCase{"StateBravo", "$3_" + BRAVO_PATH + ":IDLE", monitor::LineKind::state, BRAVO},
        // (no instance of the table: theirs are Client<n>)
        KindCase{"StateUnknownInstance", "$3_NoClient9/mod:READY", monitor::LineKind::state,
                 "NoClient9"},
        KindCase{"NoTilde", "$4_no tilde", monitor::LineKind::container, ""},
        KindCase{"OtherPrefix", "$6_x~y", monitor::LineKind::other, ""},
        KindCase{"CutPrefix", "$4", monitor::LineKind::other, ""},
        KindCase{"Empty", "", monitor::LineKind::other, ""}),
    [](const testing::TestParamInfo<KindCase>& p) { return p.param.name; });

// Entries of one list are alternatives, while the two lists must both agree. A filter with no list
// lets everything here through.
TEST(LineFilter, TakesPrefixListsAndPdListsAndNeedsBoth) {
    monitor::LineFilter any;
    EXPECT_TRUE(any.matches("anything"));

    monitor::LineFilter f;
    // An entry may be the full prefix or its digit alone: this asks for $3_ and $4_.
    ASSERT_TRUE(f.add_prefixes("$3_,4"));
    ASSERT_TRUE(f.add_pds(BRAVO));
    // This text holds the instance path, not the PD's name; it passes because the PD is looked up
    // as in pd_of.
    EXPECT_TRUE(f.matches("$3_" + BRAVO_PATH + ":RUNNING"));
    EXPECT_TRUE(f.matches("$4_" + BRAVO + "~Level1/1 2:x"));
    EXPECT_FALSE(f.matches("$5_" + BRAVO + "~INFO/1 2:x")) << "prefix not asked for";
    EXPECT_FALSE(f.matches("$4_" + ALPHA + "~Level1/1 2:x")) << "other PD";
    EXPECT_FALSE(f.matches("$3_" + ALPHA_PATH + ":RUNNING")) << "other PD's instance";
    EXPECT_FALSE(f.matches("plain text"));

    ASSERT_TRUE(f.add_pds(ALPHA + ",GENERIC"));  // repeated options add up
    EXPECT_TRUE(f.matches("$4_" + ALPHA + "~Level1/1 2:x"));
    EXPECT_TRUE(f.matches("$4_GENERIC~Level1/1 2:x"));
}

// A list is taken whole or not at all. "$3_," starts with a good entry but ends in an empty one;
// had $3_ been kept, the $5_ line below would no longer match.
TEST(LineFilter, RefusesWhatIsNoPrefixOrName) {
    monitor::LineFilter f;
    for (const char* bad : {"$6_", "4_x", "", "$3_,", "x"}) {
        EXPECT_FALSE(f.add_prefixes(bad)) << bad;
    }
    EXPECT_TRUE(f.matches("$5_" + BRAVO + "~INFO/1 2:x")) << "a refused list adds nothing";
    EXPECT_FALSE(f.add_pds(""));
    EXPECT_FALSE(f.add_pds(BRAVO + ","));
}

TEST(Summary, KeepsStateLastContainerLineAndCountsPerPd) {
    monitor::Summary s;
    const std::string first = "$4_" + BRAVO + "~Level1/1 2:PD 1 is now up";
    const std::string last = "$4_" + BRAVO + "~Level1/6 2:alive - sent PD status";
    // Seven texts: two $3_, two $4_ and one $5_ for BRAVO, one for GENERIC, and one that names no
    // PD. The later state and the later container line must replace the earlier ones.
    for (const auto& t : {"$3_" + BRAVO_PATH + ":READY", first, "$3_" + BRAVO_PATH + ":RUNNING",
                          "$5_" + BRAVO + "~INFO/1 2:x", last,
                          std::string("$4_GENERIC~Level1/1 2:y"), std::string("junk")}) {
        s.add(t);
    }
    const std::string out = s.render(12);
    EXPECT_NE(out.find("after 12 s, 7 datagrams"), std::string::npos) << out;
    std::vector<std::string> rows;
    // Splits at newlines; text after the last newline would not become a row.
    for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        rows.push_back(out.substr(at, nl - at));
    }
    // heading, every client of the table (pdAlpha, pdBravo, ...), GENERIC, other
    constexpr std::size_t n = deployment::CLIENT_COUNT;
    // The table's clients take rows 1 to n in table order, so BRAVO, at index 1, is rows[2]. The 3
    // are the heading, GENERIC and the row for datagrams naming no PD.
    ASSERT_EQ(rows.size(), 3 + n) << out;
    EXPECT_NE(rows[1].find(ALPHA), std::string::npos);
    EXPECT_NE(rows[1].find("module -"), std::string::npos) << "a PD not heard shows too";
    const std::string& b = rows[2];
    EXPECT_NE(b.find(BRAVO), std::string::npos);
    EXPECT_NE(b.find("module RUNNING"), std::string::npos) << b;
    EXPECT_NE(b.find("$3_ 2  $4_ 2  $5_ 1"), std::string::npos) << b;
    EXPECT_NE(b.find("last $4_: " + last), std::string::npos) << b;
    EXPECT_NE(rows[1 + n].find("GENERIC"), std::string::npos);
    EXPECT_NE(rows[2 + n].find("1 datagrams naming no PD"), std::string::npos);
}

// A flood of datagrams that each name another PD keeps the deployment's rows and the first
// few others, and counts the rest together: the summary stays a screenful.
TEST(Summary, StaysBoundedUnderAFloodOfDistinctPdNames) {
    monitor::Summary s;
    constexpr std::size_t FLOOD = 100000;
    // Each pass names a new PD, pd0 to pd99999, none of them in the table.
    for (std::size_t i = 0; i < FLOOD; ++i) {
        s.add("$4_pd" + std::to_string(i) + "~Level1/1 2:flood");
    }
    // These three come after the room for other PDs is used up: a PD of the table must still be
    // counted, and neither a name nor a state of 70000 characters may widen a row.
    s.add("$4_" + BRAVO + "~Level1/1 2:still counted");
    s.add("$4_" + std::string(70000, 'n') + "~Level1/1 2:a name too long for a row");
    s.add("$3_" + BRAVO_PATH + ":" + std::string(70000, 'S'));
    const std::string out = s.render(1);
    std::vector<std::string> rows;
    for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        rows.push_back(out.substr(at, nl - at));
    }
    // heading, every client of the table (pdAlpha, pdBravo, ...), the first others, the count
    // of the rest
    constexpr std::size_t n = deployment::CLIENT_COUNT;
    // The 2 are the heading and the row that counts the rest. Each datagram here names a PD, so
    // there is no row for those naming none.
    ASSERT_EQ(rows.size(), 2 + n + monitor::Summary::OTHER_PDS_MAX) << out.substr(0, 2000);
    EXPECT_NE(rows[0].find(std::to_string(FLOOD + 3) + " datagrams"), std::string::npos);
    EXPECT_NE(rows[2].find("$3_ 1  $4_ 1  $5_ 0  last $4_: $4_" + BRAVO + "~Level1/1 2:still"),
              std::string::npos)
        << rows[2];
    EXPECT_NE(rows[1 + n].find("pd0 "), std::string::npos) << rows[1 + n];
    // The flood less the names that got a row, plus 1 for the overlong name, which came too late
    // for one.
    EXPECT_NE(rows.back().find(std::to_string(FLOOD - monitor::Summary::OTHER_PDS_MAX + 1) +
                               " datagrams naming PDs beyond the first"),
              std::string::npos)
        << rows.back();
    for (const auto& row : rows) {
        EXPECT_LE(row.size(), 200u) << row.substr(0, 200);
    }
}

}  // namespace
