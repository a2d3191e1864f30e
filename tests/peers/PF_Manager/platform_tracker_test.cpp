// The platform manager's tracker without UDP: which messages from a client change its
// state, which lines and answers they give, what is dropped, and when a client is silent.
#include "platform_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "ELI_Message.h"
#include "deployment_table.h"
#include "udp_peer.h"

using pd_test::Bytes;
using namespace std::chrono_literals;

namespace {

// The client's index in the deployment table, which the tracker takes and hands back. It is not
// the PD id that the messages carry.
constexpr int BRAVO = 1;
const std::uint32_t BRAVO_PD = deployment::clients[BRAVO].OWN_PD_ID;
const std::uint32_t ALPHA_PD = deployment::clients[0].OWN_PD_ID;
const std::string BRAVO_WHO = std::string("PF_Manager: ") + deployment::clients[BRAVO].PD_NAME +
                              " (PD " + std::to_string(BRAVO_PD) + ")";

struct Sent {
    int client;
    Bytes message;
};

// A tracker whose two outputs, messages and lines, are recorded instead of sent and printed. The
// callbacks hold `this`, so a Fixture must not be copied or moved: the copy's tracker would go on
// writing into the old object. The two vectors stand before the tracker so that they exist before
// it and outlive it.
struct Fixture {
    std::vector<Sent> sent;
    std::vector<std::string> lines;
    pfm::PlatformTracker tracker{5000ms,
                                 [this](int c, const Bytes& m) {
                                     sent.push_back({c, m});
                                 },
                                 [this](const std::string& l) { lines.push_back(l); }};
    // The one base for all times handed to the tracker. Tests add offsets to it instead of
    // sleeping, which makes the silence limits exact to the millisecond.
    pfm::PlatformTracker::Clock::time_point t0 = pfm::PlatformTracker::Clock::now();

    void receive(const Bytes& m, std::chrono::milliseconds at = 0ms, int client = BRAVO) {
        tracker.on_message(client, m.data(), m.size(), t0 + at);
    }
};

Bytes status(std::uint32_t sender, std::uint32_t value) {
    return pd_test::platform_status(sender, value, deployment::DEPLOYMENT_ID);
}

// Every message the manager sends is a platform message from PD 0; a status says up and
// carries the deployment's id.
void expect_own_status(const Bytes& m) {
    // ASSERT leaves this function on a wrong size, before the reads at fixed offsets up to byte 27
    // could run past the message. The calling test carries on with its next check.
    ASSERT_EQ(m.size(), ELI_PLATFORM_STATUS_MESSAGE_SIZE);
    EXPECT_EQ(m[0], 0xEC);
    EXPECT_EQ(m[1], 0x0A);
    EXPECT_EQ(m[3], ELI_DOMAIN_PLATFORM);
    EXPECT_EQ(ELI_read_u32(m.data() + 4), deployment::PF_MANAGER_PD_ID);
    EXPECT_EQ(ELI_read_u32(m.data() + 8), PLATFORM_STATUS);
    EXPECT_EQ(ELI_read_u32(m.data() + 20), PD_STATUS_UP);
    EXPECT_EQ(ELI_read_u32(m.data() + 24), deployment::DEPLOYMENT_ID);
}

// One run of announcements and all that must come of it; `state` is the state after the last one.
struct StatusCase {
    const char* name;
    std::vector<std::uint32_t> announced;  // statuses pdBravo announces, in order
    std::vector<std::string> lines;        // after BRAVO_WHO
    std::size_t answers;                   // statuses sent back
    pfm::ClientState state;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusSequence : public testing::TestWithParam<StatusCase> {};

// Lines and answers follow changes of state, not messages. In BackUp, {1, 0, 1}, the first 1 gives
// a line and an answer, the 0 only a line, and the second 1 again both: three lines, two answers.
TEST_P(StatusSequence, GivesOneLinePerChangeAndAnswersAComingUp) {
    const StatusCase& c = GetParam();
    Fixture f;
    for (auto s : c.announced) {
        f.receive(status(BRAVO_PD, s));
    }
    std::vector<std::string> expected;
    for (const auto& l : c.lines) {
        expected.push_back(BRAVO_WHO + l);
    }
    EXPECT_EQ(f.lines, expected);
    ASSERT_EQ(f.sent.size(), c.answers);
    for (const auto& s : f.sent) {
        EXPECT_EQ(s.client, BRAVO);
        expect_own_status(s.message);
    }
    EXPECT_EQ(f.tracker.state(BRAVO), c.state);
    EXPECT_EQ(f.tracker.state(0), pfm::ClientState::unknown) << "the other client is untouched";
}

// A first status of 0 gives no line, as StartUp shows, while a first 7 does, with its value. Any
// value other than 1 here counts as down, and only a coming up is answered. The names become part
// of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusSequence,
    testing::Values(
        StatusCase{"StartUp", {0, 1}, {" is up"}, 1, pfm::ClientState::up},
        StatusCase{"UpRepeated", {1, 1, 1}, {" is up"}, 1, pfm::ClientState::up},
        StatusCase{"UpThenDown", {1, 0}, {" is up", " is down"}, 1, pfm::ClientState::down},
        StatusCase{"DownRepeated", {1, 0, 0}, {" is up", " is down"}, 1, pfm::ClientState::down},
        StatusCase{
            "OddValue", {1, 7}, {" is up", " is down (status 7)"}, 1, pfm::ClientState::down},
        StatusCase{"OddValueFirst", {7}, {" is down (status 7)"}, 0, pfm::ClientState::down},
        StatusCase{"BackUp", {1, 0, 1}, {" is up", " is down", " is up"}, 2, pfm::ClientState::up}),
    [](const testing::TestParamInfo<StatusCase>& p) { return std::string(p.param.name); });

struct DropCase {
    const char* name;
    Bytes message;
    const char* line_part;  // empty: no line
};

void PrintTo(const DropCase& c, std::ostream* os) {
    *os << c.name;
}

class Dropped : public testing::TestWithParam<DropCase> {};

// The tracker starts with the client unknown, so a message wrongly accepted would show as up or
// down. The ASSERT on the number of lines also guards the access to the first one.
TEST_P(Dropped, LeavesTheStateAloneAndSendsNothing) {
    const DropCase& c = GetParam();
    Fixture f;
    f.receive(c.message);
    EXPECT_TRUE(f.sent.empty());
    EXPECT_EQ(f.tracker.state(BRAVO), pfm::ClientState::unknown);
    if (std::string(c.line_part).empty()) {
        EXPECT_TRUE(f.lines.empty());
    } else {
        ASSERT_EQ(f.lines.size(), 1u);
        EXPECT_NE(f.lines[0].find(c.line_part), std::string::npos) << f.lines[0];
    }
}

// Each message must get as far as the check it is meant for, so StatusWithoutPayload and
// UnhandledId name the port's own PD and fail later than the cases with a foreign id.
// VersionedDataPull is dropped without a line, whereas the unknown id 9 is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dropped,
    testing::Values(
        // Only the PD of the port may announce; above all nobody may make the manager
        // believe in a status of its own or of dbServer.
        DropCase{"OtherClientsId", status(ALPHA_PD, 1), "naming PD 2"},
        DropCase{"ManagersOwnId", status(deployment::PF_MANAGER_PD_ID, 1), "naming PD 0"},
        DropCase{"DbServersId", status(deployment::DBSERVER_PD_ID, 1), "naming PD 1"},
        DropCase{"ServiceDomain",
                 pd_test::service_message(deployment::clients[BRAVO].PLUCK_OP_UID, 1, {}),
                 "domain 1"},
        DropCase{"StatusWithoutPayload", pd_test::platform_message(3, PLATFORM_STATUS),
                 "without a status"},
        DropCase{"ShortMessage", Bytes{0xEC, 0x0A, 2, 2}, "4 bytes"},
        DropCase{"UnhandledId", pd_test::platform_message(3, 9), "unhandled platform message id 9"},
        DropCase{"VersionedDataPull",
                 pd_test::platform_message(3, VERSIONED_DATA_PULL, {0xFF, 0xFF, 0xFF, 0xFF}), ""}),
    [](const testing::TestParamInfo<DropCase>& p) { return std::string(p.param.name); });

TEST(PlatformTracker, AnswersAStatusRequestWithItsOwnStatus) {
    Fixture f;
    f.receive(pd_test::platform_status_request(BRAVO_PD));
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].client, BRAVO);
    expect_own_status(f.sent[0].message);
    EXPECT_TRUE(f.lines.empty());
}

// Each call goes through the clients in index order, so with n clients the statuses are sent[0] to
// sent[n-1] and the requests follow them; client i owns sent[i] and sent[n + i].
TEST(PlatformTracker, AnnouncesAndAsksBothClientsAsPdZero) {
    Fixture f;
    f.tracker.announce();
    f.tracker.request_status();
    constexpr int n = deployment::CLIENT_COUNT;
    ASSERT_EQ(f.sent.size(), 2u * n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(f.sent[i].client, i);
        expect_own_status(f.sent[i].message);
        const Bytes& r = f.sent[n + i].message;
        EXPECT_EQ(f.sent[n + i].client, i);
        EXPECT_EQ(r, pd_test::platform_status_request(deployment::PF_MANAGER_PD_ID));
    }
}

// Silence counts from the last message, not the first: heard at 2000 ms with a limit of 5000 ms,
// the client is still up at 7000 and silent at 7001. The check at 9000 must add no second line.
// The status at 9500 gives " is up" again because the state had left up in between.
TEST(PlatformTracker, ReportsASilentClientOnceAndAgainWhenItReturns) {
    Fixture f;
    f.receive(status(BRAVO_PD, 1), 0ms);
    f.receive(status(BRAVO_PD, 1), 2000ms);
    f.tracker.check_silence(f.t0 + 7000ms);  // exactly the limit: not yet
    EXPECT_EQ(f.tracker.state(BRAVO), pfm::ClientState::up);
    f.tracker.check_silence(f.t0 + 7001ms);
    f.tracker.check_silence(f.t0 + 9000ms);
    EXPECT_EQ(f.tracker.state(BRAVO), pfm::ClientState::silent);
    f.receive(status(BRAVO_PD, 1), 9500ms);
    EXPECT_EQ(f.lines, (std::vector<std::string>{BRAVO_WHO + " is up",
                                                 BRAVO_WHO + " is silent for more than 5 s",
                                                 BRAVO_WHO + " is up"}));
    EXPECT_EQ(f.tracker.state(0), pfm::ClientState::unknown)
        << "a client never heard is never silent";
}

// The opening status of 0 sets the state to down without a line, so the silence line is the only
// one expected.
TEST(PlatformTracker, ADownClientFallsSilentToo) {
    Fixture f;
    f.receive(status(BRAVO_PD, 0), 0ms);
    f.tracker.check_silence(f.t0 + 6000ms);
    EXPECT_EQ(f.lines, (std::vector<std::string>{BRAVO_WHO + " is silent for more than 5 s"}));
}

}  // namespace

namespace {

// Random headers and sizes (the mark is what reassembly guarantees): nothing may read past
// the message, and only a proper status from the port's own PD may change its state.
TEST(PlatformTracker, StandsRandomMessages) {
    Fixture f;
    // A fixed seed gives the same messages in each run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and the shift drops the low bits, which repeat after short
    // cycles in such a generator.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < 20000; ++i) {
        // Sizes run from 0 to 39, so empty messages and ones shorter than a header are among them.
        Bytes m(next() % 40);
        for (auto& b : m) {
            b = static_cast<unsigned char>(next());
        }
        // Purely random bytes would seldom get past the first checks, so about half of the
        // messages with 20 bytes or more receive a plausible header. The size condition also keeps
        // these writes inside the message and m.size() - 20 from wrapping.
        if (m.size() >= 20 && next() % 2 == 0) {
            m[3] = ELI_DOMAIN_PLATFORM;
            ELI_write_u32(m.data() + 4, next() % 2 == 0 ? BRAVO_PD : next() % 5);
            ELI_write_u32(m.data() + 8, next() % 6);
            // Half of these length fields are true, 8 for a message of 28 bytes; the rest are
            // random and mostly claim far more than is there.
            ELI_write_u32(m.data() + 12,
                          next() % 2 == 0 ? static_cast<std::uint32_t>(m.size() - 20) : next());
        }
        // Exactly sized copies, so that the address sanitizer sees any overrun.
        auto* exact = new unsigned char[m.size()];
        std::copy(m.begin(), m.end(), exact);
        f.tracker.on_message(BRAVO, exact, m.size(), f.t0);
        // Freed right after the call, so a tracker that kept the pointer and used it later would
        // be caught by the sanitizer as well.
        delete[] exact;
    }
    // Whatever the bytes claimed, they came in as client BRAVO: the other client must be
    // untouched, and everything sent must be a proper status to BRAVO.
    EXPECT_EQ(f.tracker.state(0), pfm::ClientState::unknown);
    for (const auto& s : f.sent) {
        EXPECT_EQ(s.client, BRAVO);
        expect_own_status(s.message);
    }
}

}  // namespace
