// The PD core and the ELI send and dispatch over recording fakes: start-up order, sequence
// numbers, PD availability and time-outs, channel maps, send gating and the dispatch table.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apos_timers.h"
#include "deployment.h"
#include "pdBravo_ELI_In.h"
#include "pdBravo_ELI_Support.h"
#include "pdBravo_PD_Controller.h"
#include "pdBravo_PD_Manager.h"
#include "pdBravo_Timer_Event_Handler.h"
#include "pdBravo_Timing.h"
#include "pdBravo_VC_IDS.h"
#include "pd_core_fakes.h"
#include "reassemble.h"
#include "udp_peer.h"

namespace {

using fake::Bytes;

// Two digits per byte, with the leading zero kept by %02x, so two texts match exactly when the
// bytes match: {0x01, 0x2C} gives "012c". The buffer of 3 holds the two digits and the terminating
// null that snprintf writes.
std::string hex(const Bytes& b) {
    std::string s;
    char two[3];
    for (unsigned char c : b) {
        std::snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s;
}

// Puts lines, calls and sends into one comparable form, so a test can check their order across
// kinds and not just within one kind. A send shows its channel and what eli_content takes from the
// datagram. The expected texts from status_to and pull_to hold no fragment counter, so counters
// have to be checked through fake::sent.
std::string describe(const fake::Event& e) {
    switch (e.kind) {
        case fake::Event::Line:
            return "line " + e.text;
        case fake::Event::Call:
            return "call " + e.text;
        case fake::Event::Send:
            return "vc" + std::to_string(e.vc) + " " + hex(pd_test::eli_content(e.bytes));
    }
    // Reached only by a kind outside the enumeration; it gives the function a value on that path
    // too.
    return "?";
}

std::vector<std::string> described() {
    std::vector<std::string> out;
    for (const auto& e : fake::events()) {
        out.push_back(describe(e));
    }
    return out;
}

// Must stay in step with the Send branch of describe, prefix and hex alike, or the comparisons
// fail on form instead of content. The sender in the message is this PD, since these are the
// statuses it announces.
std::string status_to(int vc, ECOA__uint32 status) {
    return "vc" + std::to_string(vc) + " " +
           hex(pd_test::platform_status(OWN_PD_ID, status, DEPLOYMENT_ID));
}

// The expected bytes come from ELI_build_versioned_data_pull itself, so the tests using this check
// that a pull for all items leaves, on which channel and in what order. They do not spell out its
// byte layout a second time.
std::string pull_to(int vc) {
    Bytes m(ELI_VERSIONED_DATA_PULL_MESSAGE_SIZE);
    ELI_build_versioned_data_pull(m.data(), OWN_PD_ID, VERSIONED_DATA_ALL_ITEMS);
    return "vc" + std::to_string(vc) + " " + hex(m);
}

std::string line(const std::string& text) {
    return "line " + text;
}

// The counter is in bytes 2 and 3, high byte first: 0x01 0x02 reads as 258.
unsigned counter_of(const Bytes& datagram) {
    return (datagram[2] << 8) | datagram[3];
}

//! \brief Hands a heap copy of `m`, received on channel `vc`, to the dispatch, which frees
//! it; vc 0 stands for a caller that knows no channel.
void deliver_on(int vc, const Bytes& m) {
    // The block is exactly as long as the message, so a memory checker can notice a read past its
    // end. An empty message still asks for one byte, because malloc(0) may return null.
    auto* p = static_cast<unsigned char*>(std::malloc(m.empty() ? 1 : m.size()));
    std::memcpy(p, m.data(), m.size());
    if (vc == 0) {
        // This entry takes no channel. The refusal lines expected further down show such a message
        // as having come on VC 0, which is neither peer's receive channel.
        pdBravo_processELIMessage(p, static_cast<unsigned int>(m.size()));
    } else {
        pdBravo_processReceivedELIMessage(vc, p, static_cast<unsigned int>(m.size()));
    }
}

//! \brief The same on the channel the deployment's peers use: dbServer's messages on its
//! channel, everything else on the platform manager's.
void deliver(const Bytes& m) {
    // The sender's PD ID is the four bytes from offset 4. The size test comes first because some
    // tests deliver messages too short to hold it, such as one of 3 bytes; those count as the
    // platform manager's.
    const bool fromDbServer = m.size() >= 8 && ELI_read_u32(m.data() + 4) == DBSERVER_PD_ID;
    deliver_on(fromDbServer ? VC_DBSERVER_RX : VC_PF_MANAGER_RX, m);
}

// Takes the message by value, so a shared message such as dbUp stays as it was for the other
// cases. The index is not checked and must lie inside the message.
Bytes with_byte(Bytes m, std::size_t at, unsigned char v) {
    m[at] = v;
    return m;
}

// Builds a message of exactly `size` bytes: 20 of ELI header, 4 of text length, the rest text. A
// size of 65560 thus carries 65536 characters, the longest text the dispatch is shown to hand on.
// Below 24 the unsigned subtraction would wrap to a huge length.
Bytes pluck_message(std::uint32_t uid, unsigned int size) {
    Bytes m = pd_test::service_message(uid, 42, pd_test::sql_string(std::string(size - 24, 'q')));
    return m;
}

// The value is preset to 0xDEAD, which no test uses as a status. Getting it back means that
// Get_PD_Status found no row and left its out-parameter alone.
ELI_Message__PlatformStatus status_of(ECOA__uint32 pdID) {
    ELI_Message__PlatformStatus s = 0xDEAD;
    pdBravo_PD_Manager__Get_PD_Status(pdID, &s);
    return s;
}

// Each test starts with freshly initialised PD and ELI state, the clock at 1000 s, this PD and its
// peers down and no recorded events. A test that needs this PD up calls bring_up first.
class PdCore : public ::testing::Test {
  protected:
    // The first reset lifts any status an earlier test forced, so that the initialisation runs
    // with working fakes. The second one removes what the initialisation itself recorded, so a
    // test sees just its own events.
    void SetUp() override {
        fake::reset();
        fake::set_clock(1000, 0);
        pdBravo_PD_Manager__Initialise();
        pdBravo_ELI_Support__Initialise();
        fake::reset();
    }
    // Makes the check of the logged lengths part of every test of this fixture, so a line whose
    // text is right but whose length argument is wrong still fails.
    void TearDown() override {
        EXPECT_TRUE(fake::lengths_matched()) << "a line was logged with a wrong length";
    }

    // Coming up announces a status to both peers, and the reset drops those two sends. It also
    // puts forced statuses back to OK, so force_send and the like must come after this call. The
    // announcements use up a fragment counter value on each send channel, so later counters are
    // best compared with each other.
    static void bring_up() {
        pdBravo_PD_Manager__Set_PD_Status(OWN_PD_ID, PD_STATUS_UP);
        fake::reset();
    }
};

// --- start-up and the PD controller ---

TEST_F(PdCore, StartUpRunsInItsFixedOrderAndAnnouncesDownThenUp) {
    // The main thread's priority change inside this call acts on the thread that runs the tests.
    // Where it is permitted, that thread keeps the real-time policy after the call, which is how
    // the check below can read it back.
    pdBravo_PD_Controller__Initialise();

    // The whole vector is compared, so an added, missing or moved step fails. Both receive threads
    // are created before the first status leaves. The two announcements go in opposite orders:
    // down to dbServer first, up to the platform manager first.
    std::vector<std::string> expected = {
        "call Create_Semaphore",
        "call Client2_Manager__Initialise",
        // The timer table is ready before the component's threads, which use it, exist.
        "call pdBravo_Timer_Event_Manager__Initialise",
        "call Client2_Manager__Start",
        "call Create_Thread",
        "call Sleep 0 200000",
        "call Create_Semaphore",
        "call Create_Thread",
        "call Create_Thread",
        status_to(VC_DBSERVER_TX, PD_STATUS_DOWN),
        status_to(VC_PF_MANAGER_TX, PD_STATUS_DOWN),
        status_to(VC_PF_MANAGER_TX, PD_STATUS_UP),
        status_to(VC_DBSERVER_TX, PD_STATUS_UP),
    };
    // The main thread's raise to real-time priority may be refused where that is not allowed.
    int policy = 0;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    if (policy == SCHED_FIFO) {
        EXPECT_EQ(param.sched_priority, 19) << "the POSIX priority of APOS priority 49";
    } else {
        // The refused priority change is logged ahead of the first Create_Semaphore, hence the
        // insertion at the front. The rest of the sequence is the same in both cases.
        expected.insert(expected.begin(), line("ERROR - (SELF) pthread_setschedparam\n"));
    }
    EXPECT_EQ(described(), expected);

    const auto& threads = fake::threads();
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[0].entry, &pdBravo_Timer_Event_Handler__Event_Handler);
    EXPECT_EQ(threads[0].argument, nullptr);
    // The receive threads come after the timer thread, so thread i serves channels[i - 1]: thread
    // 1 dbServer's channel, thread 2 the platform manager's.
    const int channels[] = {VC_DBSERVER_RX, VC_PF_MANAGER_RX};
    for (std::size_t i = 0; i < threads.size(); ++i) {
        EXPECT_EQ(threads[i].priority, 50);
        EXPECT_EQ(threads[i].stackSize, 2000000u);
        if (i > 0) {
            EXPECT_EQ(threads[i].entry, &pdBravo_ELI_Support__ReceiveELIMessage);
            ASSERT_NE(threads[i].argument, nullptr);
            // The argument is followed here after Initialise has returned, as a receive thread may
            // do later. The channel number it points to must therefore outlive that call and be
            // separate for each thread.
            EXPECT_EQ(*static_cast<int*>(threads[i].argument), channels[i - 1]);
        }
    }

    // Each send channel numbers its own fragments from 0.
    for (int vc : {VC_DBSERVER_TX, VC_PF_MANAGER_TX}) {
        // Each channel has carried the down status and then the up status, so both must show
        // counters 0 and 1; one counter shared by the channels would give other numbers. In 0x31
        // the high digit marks a message that fits in one fragment, and the low digit is the
        // platform id.
        const auto d = fake::sent(vc);
        ASSERT_EQ(d.size(), 2u);
        EXPECT_EQ(counter_of(d[0]), 0u);
        EXPECT_EQ(counter_of(d[1]), 1u);
        EXPECT_EQ(d[0][0], 0x31);
        EXPECT_EQ(d[0][1], OWN_PD_ID);
    }
    EXPECT_EQ(status_of(OWN_PD_ID), PD_STATUS_UP);
}

TEST_F(PdCore, StartUpGoesOnWhenItsSemaphoresCannotBeCreated) {
    // Forced after SetUp, so just the creations made by the start-up fail. Both failures are
    // logged, and the threads and the two statuses to the platform manager must still follow.
    fake::force_create_semaphore(Create_Semaphore_Max_Number_Of_Semaphores_Reached);
    pdBravo_PD_Controller__Initialise();
    // The lines are searched for one by one because the refused priority change may or may not add
    // its own line, depending on the rights of the test run.
    const auto lines = fake::lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ERROR - creating Sequence_Number_Access_Semaphore\n"),
              lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "ERROR - creating pdBravo_Send_ELI_SemaphoreID\n"),
        lines.end());
    EXPECT_EQ(fake::threads().size(), 3u);
    EXPECT_EQ(fake::sent(VC_PF_MANAGER_TX).size(), 2u);
}

TEST_F(PdCore, SequenceNumbersSkipZeroAndAllOnes) {
    ECOA__uint32 n = 0;
    std::vector<ECOA__uint32> got;
    for (int i = 0; i < 2; ++i) {
        pdBravo_PD_Controller__Allocate_Sequence_Number(&n);
        got.push_back(n);
    }
    // The number set is itself the next one handed out. From 0xFFFFFFFD the calls give 0xFFFFFFFD
    // and 0xFFFFFFFE, then step over 0xFFFFFFFF and 0 and go on with 1.
    pdBravo_PD_Controller__Set_Next_Sequence_Number(0xFFFFFFFDu);
    for (int i = 0; i < 3; ++i) {
        pdBravo_PD_Controller__Allocate_Sequence_Number(&n);
        got.push_back(n);
    }
    EXPECT_EQ(got, (std::vector<ECOA__uint32>{1, 2, 0xFFFFFFFDu, 0xFFFFFFFEu, 1}));
}

TEST_F(PdCore, DelaySleepsAndReportsAFailedSleep) {
    pdBravo_delay(5, 0);
    // The failure is forced between the two delays, so the first must stay without a line. The
    // second shows that the sleep is still attempted and that pdBravo_delay returns after logging
    // the failure.
    fake::force_sleep(Sleep_Failed);
    pdBravo_delay(0, 200000);
    EXPECT_EQ(described(), (std::vector<std::string>{"call Sleep 5 0", "call Sleep 0 200000",
                                                     line("Sleep failed - 2\n")}));
}

// --- channel maps ---

TEST_F(PdCore, ChannelMaps) {
    // Channel 0 is the answer for a PD without a mapping. The id is logged as a signed number, so
    // 0xFFFFFFFF appears as -1. The platform manager has a send mapping but no receive mapping
    // here, so looking up its receive channel is expected to fail with a line.
    struct Case {
        bool send;
        ECOA__uint32 pdID;
        ECOA__uint32 vc;
        const char* line;  // null: none
    } cases[] = {
        {true, PF_MANAGER_PD_ID, VC_PF_MANAGER_TX, nullptr},
        {true, DBSERVER_PD_ID, VC_DBSERVER_TX, nullptr},
        {true, 2, 0, "ERROR - failed to Get_Send_VC_ID for PD - 2\n"},
        {true, 3, 0, "ERROR - failed to Get_Send_VC_ID for PD - 3\n"},
        {true, 0xFFFFFFFFu, 0, "ERROR - failed to Get_Send_VC_ID for PD - -1\n"},
        {false, DBSERVER_PD_ID, VC_DBSERVER_RX, nullptr},
        {false, PF_MANAGER_PD_ID, 0, "ERROR - failed to Get_Receive_VC_ID for PD - 0\n"},
        {false, OWN_PD_ID, 0, nullptr},
    };
    for (const auto& c : cases) {
        fake::reset();
        const ECOA__uint32 vc = c.send ? Get_Send_VC_ID(c.pdID) : Get_Receive_VC_ID(c.pdID);
        SCOPED_TRACE(std::string(c.send ? "send " : "receive ") + std::to_string(c.pdID));
        EXPECT_EQ(vc, c.vc);
        // There are three outcomes: a given line must match exactly, a found channel must log
        // nothing, and channel 0 without a given text must log one line whose wording is left
        // open. This PD's own id takes the last path.
        if (c.line != nullptr) {
            EXPECT_EQ(fake::lines(), std::vector<std::string>{c.line});
        } else if (c.vc != 0) {
            EXPECT_TRUE(fake::lines().empty());
        } else {
            EXPECT_EQ(fake::lines().size(), 1u);
        }
    }
}

// --- PD availability ---

TEST_F(PdCore, OwnStatusChangeAnnouncesToPlatformManagerFirst) {
    pdBravo_PD_Manager__Set_PD_Status(OWN_PD_ID, PD_STATUS_UP);
    EXPECT_EQ(described(), (std::vector<std::string>{status_to(VC_PF_MANAGER_TX, PD_STATUS_UP),
                                                     status_to(VC_DBSERVER_TX, PD_STATUS_UP)}));
    fake::reset();
    // Setting the status it already has is no change, so nothing is announced a second time.
    pdBravo_PD_Manager__Set_PD_Status(OWN_PD_ID, PD_STATUS_UP);
    EXPECT_TRUE(fake::events().empty());

    // A PD ID outside the list (one above every id of the table) changes and sends nothing.
    std::uint32_t outside = std::max(PF_MANAGER_PD_ID, DBSERVER_PD_ID);
    // Finds an id just above the highest in use: with ids 0 to 4 the result is 5. Deriving it
    // keeps the test valid when the deployment gets more clients.
    for (const std::uint32_t id : CLIENT_PD_IDS) {
        outside = std::max(outside, id);
    }
    ++outside;
    pdBravo_PD_Manager__Set_PD_Status(outside, PD_STATUS_UP);
    EXPECT_TRUE(fake::events().empty());
    EXPECT_EQ(status_of(outside), 0xDEADu) << "no row: the out-parameter is not written";
}

TEST_F(PdCore, CheckPdsTimesOutOnWholeSeconds) {
    struct Case {
        ECOA__hr_time recorded;
        ECOA__hr_time check;
        bool timedOut;
    } cases[] = {
        {{100, 900000000}, {106, 0}, true},
        {{100, 0}, {105, 990000000}, false},
        {{100, 0}, {106, 0}, true},
        {{100, 999999999}, {105, 999999999}, false},
        {{0xFFFFFFF0u, 0}, {0xFFFFFFF6u, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.recorded.seconds) + "." +
                     std::to_string(c.recorded.nanoseconds) + " -> " +
                     std::to_string(c.check.seconds) + "." + std::to_string(c.check.nanoseconds));
        // Puts dbServer's row back to down, so that setting it up in each case is a real change
        // and does not depend on how the case before ended.
        pdBravo_PD_Manager__Initialise();
        fake::set_clock(0, 0);  // this PD's own row is stamped long ago and never times out
        pdBravo_PD_Manager__Set_PD_Status(OWN_PD_ID, PD_STATUS_UP);
        fake::set_clock(c.recorded.seconds, c.recorded.nanoseconds);
        pdBravo_PD_Manager__Set_PD_Status(DBSERVER_PD_ID, PD_STATUS_UP);
        // Drops what the two status changes recorded, so that the events compared below come from
        // Check_PDs alone.
        fake::reset();

        fake::set_clock(c.check.seconds, c.check.nanoseconds);
        pdBravo_PD_Manager__Check_PDs();
        if (c.timedOut) {
            EXPECT_EQ(described(), std::vector<std::string>{line("PD Timeout for PD 1\n")});
            EXPECT_EQ(status_of(DBSERVER_PD_ID), PD_STATUS_DOWN);
        } else {
            EXPECT_TRUE(fake::events().empty());
            EXPECT_EQ(status_of(DBSERVER_PD_ID), PD_STATUS_UP);
        }
        EXPECT_EQ(status_of(OWN_PD_ID), PD_STATUS_UP);
    }
}

TEST_F(PdCore, RepeatedAnnouncementKeepsAPeerFresh) {
    bring_up();
    fake::set_clock(100, 0);
    pdBravo_PD_Manager__Set_PD_Status(PF_MANAGER_PD_ID, PD_STATUS_UP);
    fake::set_clock(104, 0);
    pdBravo_PD_Manager__Set_PD_Status(PF_MANAGER_PD_ID, PD_STATUS_UP);
    fake::reset();
    // Counted from the second announcement at 104 the peer is 3 s old and stays up; counted from
    // the first at 100 it would be 7 s old and time out. At 110 the difference reaches 6 and the
    // time-out is due.
    fake::set_clock(107, 0);
    pdBravo_PD_Manager__Check_PDs();
    EXPECT_TRUE(fake::events().empty());
    fake::set_clock(110, 0);
    pdBravo_PD_Manager__Check_PDs();
    EXPECT_EQ(fake::lines(), std::vector<std::string>{"PD Timeout for PD 0\n"});
}

// The status loop's check may run while a receive thread records a peer that is just coming
// up, here held inside its clock read: the check must see the peer still down, or up with
// its new stamp, never up with the stamp of its last time down.
TEST_F(PdCore, CheckWhileAPeerComesUpDoesNotTimeItOut) {
    bring_up();
    fake::set_clock(1000, 0);  // the peer's row still holds its stamp from start, {0, 0}
    // The hook runs Check_PDs in the middle of Set_PD_Status, on the same thread, which makes the
    // overlap repeatable. Were the row marked up before its new stamp was stored, the check would
    // see an age of 1000 s and log a time-out beside the expected line.
    fake::on_next_clock_read([] { pdBravo_PD_Manager__Check_PDs(); });
    pdBravo_PD_Manager__Set_PD_Status(DBSERVER_PD_ID, PD_STATUS_UP);
    EXPECT_EQ(fake::lines(), std::vector<std::string>{"PD 1 is now up\n"});
    EXPECT_EQ(status_of(DBSERVER_PD_ID), PD_STATUS_UP);

    // And the next check, five seconds on, finds it fresh.
    fake::reset();
    fake::set_clock(1005, 0);
    pdBravo_PD_Manager__Check_PDs();
    EXPECT_TRUE(fake::events().empty());
}

// --- dispatch of received messages ---

TEST_F(PdCore, EverythingIsDroppedWhileThisPdIsDown) {
    deliver(pd_test::platform_status(DBSERVER_PD_ID, PD_STATUS_UP, DEPLOYMENT_ID));
    deliver(pd_test::platform_status_request(PF_MANAGER_PD_ID));
    deliver(pd_test::service_message(PLUCK_OP_UID, 3, pd_test::sql_string("row")));
    // While this PD is up, a message shorter than the ELI header is refused with a line. Here it
    // must vanish without one, like the well-formed messages before it.
    deliver(Bytes(3, 0));
    EXPECT_TRUE(fake::events().empty());
    EXPECT_TRUE(fake::responses().empty());
    EXPECT_EQ(status_of(DBSERVER_PD_ID), PD_STATUS_DOWN);
}

TEST_F(PdCore, DispatchTable) {
    using pd_test::platform_message;
    using pd_test::platform_status;
    const Bytes dbUp = platform_status(DBSERVER_PD_ID, PD_STATUS_UP, DEPLOYMENT_ID);
    const Bytes pullAll =
        platform_message(DBSERVER_PD_ID, VERSIONED_DATA_PULL, {0xFF, 0xFF, 0xFF, 0xFF});
    Bytes claimsMore = platform_message(DBSERVER_PD_ID, PLATFORM_STATUS, {0, 1});
    claimsMore[15] = 8;  // payloadSize 8, but 2 bytes brought

    struct Case {
        const char* name;
        std::vector<Bytes> before;  // delivered first, their effects not checked
        Bytes message;
        std::vector<std::string> expected;
    };
    // A peer comes up when its status goes from 0 to 1; going from 7 to 1 brings neither an
    // answer, a line nor a pull. The answer leaves first, then the line is logged, and dbServer
    // alone is also sent a pull. In the Pluck cases the 7 payload bytes are the 4 of the length
    // field and the 3 letters.
    const Case cases[] = {
        {"dbServer comes up",
         {},
         dbUp,
         {status_to(VC_DBSERVER_TX, 1), line("PD 1 is now up\n"), pull_to(VC_DBSERVER_TX)}},
        {"platform manager comes up",
         {},
         platform_status(PF_MANAGER_PD_ID, 1, 0),
         {status_to(VC_PF_MANAGER_TX, 1), line("PD 0 is now up\n")}},
        {"version 9 is read like 2",
         {},
         with_byte(dbUp, 2, 9),
         {status_to(VC_DBSERVER_TX, 1), line("PD 1 is now up\n"), pull_to(VC_DBSERVER_TX)}},
        {"up peer announces up again", {dbUp}, dbUp, {}},
        {"up peer announces down", {dbUp}, platform_status(DBSERVER_PD_ID, 0, 0), {}},
        {"from 7 to up is no coming up", {platform_status(DBSERVER_PD_ID, 7, 0)}, dbUp, {}},
        {"status request from platform manager",
         {},
         pd_test::platform_status_request(PF_MANAGER_PD_ID),
         {status_to(VC_PF_MANAGER_TX, 1)}},
        {"status request from a down dbServer",
         {},
         pd_test::platform_status_request(DBSERVER_PD_ID),
         {status_to(VC_DBSERVER_TX, 1)}},
        {"unknown operation",
         {},
         platform_message(PF_MANAGER_PD_ID, UNKNOWN_OPERATION, {0, 0, 0, 5}),
         {line("ELI_In received UNKNOWN_OPERATION error")}},
        {"versioned data pull, all", {dbUp}, pullAll, {}},
        {"versioned data pull, one",
         {dbUp},
         platform_message(DBSERVER_PD_ID, VERSIONED_DATA_PULL, {0, 0, 0, 7}),
         {}},
        {"unhandled platform id",
         {},
         platform_message(PF_MANAGER_PD_ID, 9, {}),
         {line("ELI_In received an unhandled message type")}},
        {"domain 3", {}, with_byte(dbUp, 3, 3), {}},
        {"status without payload",
         {},
         platform_message(DBSERVER_PD_ID, PLATFORM_STATUS, {}),
         {line("ERROR - ELI_In dropped platform message 1 from PD 1: payload of 0 bytes, 4 "
               "needed\n")}},
        {"status of 3 bytes",
         {},
         platform_message(DBSERVER_PD_ID, PLATFORM_STATUS, {0, 0, 1}),
         {line("ERROR - ELI_In dropped platform message 1 from PD 1: payload of 3 bytes, 4 "
               "needed\n")}},
        {"header claims more than brought",
         {},
         claimsMore,
         {line("ERROR - ELI_In dropped platform message 1 from PD 1: payload of 2 bytes, 4 "
               "needed\n")}},
        {"pull without payload",
         {},
         platform_message(DBSERVER_PD_ID, VERSIONED_DATA_PULL, {}),
         {line("ERROR - ELI_In dropped platform message 4 from PD 1: payload of 0 bytes, 4 "
               "needed\n")}},
        {"shorter than a header",
         {},
         Bytes(dbUp.begin(), dbUp.begin() + 12),
         {line("ERROR - ELI_In dropped a message of 12 bytes: shorter than the ELI header\n")}},
        {"unhandled service UID",
         {},
         pd_test::service_message(0x80000001u, 5, pd_test::sql_string("x")),
         {line("ELI_In received an unhandled service operation UID - -2147483647 \n")}},
        {"Pluck count above 65536",
         {},
         pd_test::service_message(PLUCK_OP_UID, 9, pd_test::counted(65537, "abc")),
         {line("ERROR - ELI_In dropped Pluck response 9: its text does not fit the 7 payload "
               "bytes\n")}},
        {"Pluck count above the bytes",
         {},
         pd_test::service_message(PLUCK_OP_UID, 9, pd_test::counted(10, "abc")),
         {line("ERROR - ELI_In dropped Pluck response 9: its text does not fit the 7 payload "
               "bytes\n")}},
        {"Pluck without payload",
         {},
         pd_test::service_message(PLUCK_OP_UID, 9, {}),
         {line("ERROR - ELI_In dropped Pluck response 9: its text does not fit the 0 payload "
               "bytes\n")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The peers go back to down for each case, otherwise a coming up would work just once in
        // the table. Initialise also takes this PD down, so bring_up has to follow it or the
        // dispatch would drop the message.
        pdBravo_PD_Manager__Initialise();
        bring_up();
        for (const auto& m : c.before) {
            deliver(m);
        }
        fake::reset();
        deliver(c.message);
        EXPECT_EQ(described(), c.expected);
        EXPECT_TRUE(fake::responses().empty());
    }
}

TEST_F(PdCore, UnknownStatusValueOfAPeerIsStoredAsReceived) {
    bring_up();
    deliver(pd_test::platform_status(DBSERVER_PD_ID, 7, DEPLOYMENT_ID));
    // The value is kept unchanged, although it is neither up nor down, and the peer gets no
    // answer.
    EXPECT_EQ(status_of(DBSERVER_PD_ID), 7u);
    EXPECT_TRUE(fake::events().empty());
}

// A status naming this PD sets this PD's own status, from the platform manager's channel and
// with 0 or 1 only; it passes the gate that drops everything else while this PD is down, so
// that the platform manager can bring it back up.
TEST_F(PdCore, StatusNamingThisPdIsTakenFromThePlatformManagerWithZeroOrOne) {
    using pd_test::platform_status;
    bring_up();
    deliver_on(VC_PF_MANAGER_RX, platform_status(OWN_PD_ID, PD_STATUS_DOWN, DEPLOYMENT_ID));
    // This PD announces that it is going down although its status is already 0 by then: status
    // messages are not held back by the gate that stops service messages.
    EXPECT_EQ(described(), (std::vector<std::string>{status_to(VC_PF_MANAGER_TX, 0),
                                                     status_to(VC_DBSERVER_TX, 0)}));
    EXPECT_EQ(status_of(OWN_PD_ID), PD_STATUS_DOWN);

    // Down: other messages are dropped, a status naming this PD is still heard.
    fake::reset();
    deliver(pd_test::platform_status_request(PF_MANAGER_PD_ID));
    deliver(pd_test::service_message(PLUCK_OP_UID, 3, pd_test::sql_string("row")));
    // Value and named PD are the same as in the accepted message further down; only the channel
    // differs. So it is the channel that decides, and the refusal is logged even though this PD is
    // down, unlike the two drops before it.
    deliver_on(VC_DBSERVER_RX, platform_status(OWN_PD_ID, PD_STATUS_UP, DEPLOYMENT_ID));
    EXPECT_EQ(described(),
              std::vector<std::string>{line("ERROR - ELI_In dropped a status 1 naming this PD: it "
                                            "came on VC 4, not the platform manager's\n")});
    EXPECT_TRUE(fake::responses().empty());
    EXPECT_EQ(status_of(OWN_PD_ID), PD_STATUS_DOWN);

    fake::reset();
    deliver_on(VC_PF_MANAGER_RX, platform_status(OWN_PD_ID, PD_STATUS_UP, DEPLOYMENT_ID));
    EXPECT_EQ(described(), (std::vector<std::string>{status_to(VC_PF_MANAGER_TX, 1),
                                                     status_to(VC_DBSERVER_TX, 1)}));
    EXPECT_EQ(status_of(OWN_PD_ID), PD_STATUS_UP);
    fake::reset();
    deliver(pd_test::platform_status_request(PF_MANAGER_PD_ID));
    EXPECT_EQ(described(), std::vector<std::string>{status_to(VC_PF_MANAGER_TX, 1)});

    // Whatever else names this PD is dropped with its line and changes nothing.
    const struct {
        // These cases run with this PD up, so a status 0 wrongly accepted would show both in the
        // stored status and in two announcements. The value is logged unsigned, which makes
        // 0xFFFFFFFF read 4294967295.
        const char* name;
        int vc;
        ECOA__uint32 status;
        std::string line;
    } refused[] = {
        {"status 94", VC_PF_MANAGER_RX, 94,
         "ERROR - ELI_In dropped a status 94 naming this PD: only 0 and 1 are taken\n"},
        {"status 0xFFFFFFFF", VC_PF_MANAGER_RX, 0xFFFFFFFFu,
         "ERROR - ELI_In dropped a status 4294967295 naming this PD: only 0 and 1 are taken\n"},
        {"on dbServer's channel", VC_DBSERVER_RX, PD_STATUS_DOWN,
         "ERROR - ELI_In dropped a status 0 naming this PD: it came on VC 4, not the platform "
         "manager's\n"},
        {"on no known channel", 0, PD_STATUS_DOWN,
         "ERROR - ELI_In dropped a status 0 naming this PD: it came on VC 0, not the platform "
         "manager's\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        fake::reset();
        deliver_on(c.vc, platform_status(OWN_PD_ID, c.status, DEPLOYMENT_ID));
        EXPECT_EQ(described(), std::vector<std::string>{line(c.line)});
        EXPECT_EQ(status_of(OWN_PD_ID), PD_STATUS_UP);
    }
}

// Sequence numbers are easy to guess: an answer is taken on dbServer's channel only, whatever
// sender its header names.
TEST_F(PdCore, PluckResponseIsTakenOnlyOnDbServersChannel) {
    bring_up();
    const struct {
        const char* name;
        int vc;
        ECOA__uint32 sender;
        std::string line;  // empty: handed on
    } cases[] = {
        {"dbServer on its channel", VC_DBSERVER_RX, DBSERVER_PD_ID, ""},
        {"on the platform manager's channel", VC_PF_MANAGER_RX, DBSERVER_PD_ID,
         "ERROR - ELI_In dropped Pluck response 7: it came on VC 2, not dbServer's\n"},
        {"on no known channel", 0, DBSERVER_PD_ID,
         "ERROR - ELI_In dropped Pluck response 7: it came on VC 0, not dbServer's\n"},
        // The header's sender is dbServer's to fill: only the channel counts.
        {"naming the platform manager", VC_DBSERVER_RX, PF_MANAGER_PD_ID, ""},
        {"naming this PD", VC_DBSERVER_RX, OWN_PD_ID, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        deliver_on(c.vc,
                   pd_test::service_message(PLUCK_OP_UID, 7, pd_test::sql_string("row"), c.sender));
        // An accepted response leaves no event and shows up only in the responses that the
        // component's fake records; a refused one must leave its line and no response.
        if (c.line.empty()) {
            EXPECT_TRUE(fake::events().empty());
            ASSERT_EQ(fake::responses().size(), 1u);
            EXPECT_EQ(fake::responses()[0].text, "row");
        } else {
            EXPECT_EQ(described(), std::vector<std::string>{line(c.line)});
            EXPECT_TRUE(fake::responses().empty());
        }
    }
}

TEST_F(PdCore, PluckResponsesAreHandedOnWithTheirSequenceNumber) {
    bring_up();
    const struct {
        ECOA__uint32 seq;
        std::string text;
    } cases[] = {{0, ""}, {0xFFFFFFFFu, "row 1"}, {12, std::string(65536, 'x')}};
    // There is no reset between the deliveries, so the responses pile up and entry i belongs to
    // case i. The sequence numbers 0 and 0xFFFFFFFF, which the allocator skips, are still handed
    // on unchanged, and an empty text counts as a valid answer.
    for (const auto& c : cases) {
        deliver(pd_test::service_message(PLUCK_OP_UID, c.seq, pd_test::sql_string(c.text)));
    }
    ASSERT_EQ(fake::responses().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fake::responses()[i].uid, PLUCK_OP_UID);
        EXPECT_EQ(fake::responses()[i].status, 0u);
        EXPECT_EQ(fake::responses()[i].seqNum, cases[i].seq);
        EXPECT_EQ(fake::responses()[i].text, cases[i].text);
    }
    EXPECT_TRUE(fake::events().empty());
}

// --- sending ---

TEST_F(PdCore, ServiceMessagesLeaveOnlyWhileThisPdIsUp) {
    Bytes pluck = pluck_message(PLUCK_OP_UID, 65560);
    Bytes other = pluck_message(0x1234, 100);
    pdBravo_ELI_Support__SendELIMessage(pluck.data(), static_cast<int>(pluck.size()));
    EXPECT_TRUE(fake::events().empty());
    // The UID is mapped to a channel before the status of this PD is looked at, so the unknown UID
    // is logged even while down. The known one before it is dropped without a line.
    pdBravo_ELI_Support__SendELIMessage(other.data(), static_cast<int>(other.size()));
    EXPECT_EQ(described(),
              std::vector<std::string>{line("ELI_Support - couldn't complete UID to VC mapping")});

    bring_up();
    pdBravo_ELI_Support__SendELIMessage(pluck.data(), static_cast<int>(pluck.size()));
    const auto d = fake::sent(VC_DBSERVER_TX);
    // A fragment carries up to 65503 message bytes behind a 4-byte header. The 65560 bytes split
    // into 65503 and 57, which makes datagrams of 65507 and 61 bytes. Their first bytes mark a
    // BEGIN (0x01) and an END (0x21).
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].size(), 65507u);
    EXPECT_EQ(d[1].size(), 61u);
    EXPECT_EQ(d[0][0], 0x01);
    EXPECT_EQ(d[1][0], 0x21);
    EXPECT_EQ(d[0][1], OWN_PD_ID);
    EXPECT_EQ(counter_of(d[1]), counter_of(d[0]) + 1);
    // What the receiver puts together is the message sent.
    unsigned char* whole = nullptr;
    unsigned int size = 0;
    // Both calls share `whole` and `size`, and the fragments must go in sending order, since an
    // END without its BEGIN is refused. The sizes passed include the 4-byte header. The finished
    // message is heap memory that the caller has to free.
    reassemble(const_cast<unsigned char*>(d[0].data()), 65507, &whole, &size);
    reassemble(const_cast<unsigned char*>(d[1].data()), 61, &whole, &size);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(Bytes(whole, whole + size), pluck);
    std::free(whole);

    // A UID without a channel still goes down to channel 0 while up.
    fake::reset();
    pdBravo_ELI_Support__SendELIMessage(other.data(), static_cast<int>(other.size()));
    EXPECT_EQ(fake::lines(),
              std::vector<std::string>{"ELI_Support - couldn't complete UID to VC mapping"});
    EXPECT_EQ(fake::sent(0).size(), 1u);
}

TEST_F(PdCore, PlatformMessagesOtherThanStatusGoOnlyToAnUpPd) {
    // This PD is down as well, since the test does not call bring_up, so the status sent carries
    // 0. It is the first datagram on this channel since the initialisation, hence the two zero
    // counter bytes in the expected header.
    pdBravo_PD_Manager__Send_PD_Status(PF_MANAGER_PD_ID);  // platform manager down: leaves
    const auto first = fake::sent(VC_PF_MANAGER_TX);
    ASSERT_EQ(first.size(), 1u);
    Bytes expected = {0x31, static_cast<unsigned char>(OWN_PD_ID), 0, 0};
    const Bytes status = pd_test::platform_status(OWN_PD_ID, PD_STATUS_DOWN, DEPLOYMENT_ID);
    expected.insert(expected.end(), status.begin(), status.end());
    EXPECT_EQ(first[0], expected);

    fake::reset();
    pdBravo_PD_Manager__Send_Versioned_Data_Request(DBSERVER_PD_ID);  // dbServer down: dropped
    EXPECT_TRUE(fake::events().empty());

    // This PD stays down throughout, yet the pull now leaves: for platform messages the status of
    // the destination decides, not the sender's own.
    pdBravo_PD_Manager__Set_PD_Status(DBSERVER_PD_ID, PD_STATUS_UP);
    fake::reset();
    pdBravo_PD_Manager__Send_Versioned_Data_Request(DBSERVER_PD_ID);
    EXPECT_EQ(described(), std::vector<std::string>{pull_to(VC_DBSERVER_TX)});

    // A destination without a channel: the lookup's line, status sent to channel 0, a pull dropped.
    fake::reset();
    // Each call looks up the channel and logs its own failure. PD 2 has no channel and is not up,
    // so the status still goes out on channel 0 while the pull is stopped, which leaves one
    // datagram there.
    pdBravo_PD_Manager__Send_PD_Status(2);
    pdBravo_PD_Manager__Send_Versioned_Data_Request(2);
    EXPECT_EQ(fake::lines(),
              (std::vector<std::string>{"ERROR - failed to Get_Send_VC_ID for PD - 2\n",
                                        "ERROR - failed to Get_Send_VC_ID for PD - 2\n"}));
    EXPECT_EQ(fake::sent(0).size(), 1u);
}

TEST_F(PdCore, MessageSizesBeyondTheFragmentArrayAreRefused) {
    bring_up();
    struct Case {
        int size;
        std::size_t fragments;
    } cases[] = {{5 * 65503, 5}, {5 * 65503 + 1, 0}, {19, 0}, {-1, 0}};
    // Built once at the largest size, so that every positive size in the table can be read from
    // it. The limit is five full fragments, 5 * 65503 = 327515 bytes; one byte more would need a
    // sixth. The smallest size is the 20-byte header, so 19 is refused.
    Bytes big = pluck_message(PLUCK_OP_UID, 5 * 65503 + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        for (bool service : {true, false}) {
            fake::reset();
            if (service) {
                pdBravo_ELI_Support__SendELIMessage(big.data(), c.size);
            } else {
                pdBravo_ELI_Support__SendPDELIMessage(big.data(), c.size, DBSERVER_PD_ID);
            }
            // Both send functions must refuse a bad size with the same line. dbServer is down in
            // this test, so a PD message of valid size would be stopped by its status; fragments
            // are therefore counted for the service message alone. The refusal appears in spite of
            // that, so the size is checked before the destination's status.
            if (c.fragments == 0) {
                EXPECT_EQ(described(),
                          std::vector<std::string>{
                              line("ERROR - PD pdBravo cannot send a message of " +
                                   std::to_string(c.size) + " bytes (20 to 327515 bytes)\n")});
            } else if (service) {
                EXPECT_EQ(fake::sent(VC_DBSERVER_TX).size(), c.fragments);
            }
        }
    }
}

TEST_F(PdCore, SendFailuresAreLoggedAndTheRestGoesOn) {
    bring_up();
    Bytes pluck = pluck_message(PLUCK_OP_UID, 65560);
    const int n = static_cast<int>(pluck.size());

    fake::force_send(Send_Non_Blocking_Comms_Failure);
    pdBravo_ELI_Support__SendELIMessage(pluck.data(), n);
    // Both fragments are still attempted although the first one failed, and each failure gets its
    // own line.
    EXPECT_EQ(fake::sent(VC_DBSERVER_TX).size(), 2u);
    EXPECT_EQ(fake::lines(),
              (std::vector<std::string>{"ERROR - PD pdBravo failed to send message 4\n",
                                        "ERROR - PD pdBravo failed to send message 4\n"}));

    fake::reset();
    // Without the semaphore nothing may be sent, so no datagram is recorded. The wait happens once
    // per message: the service message of two fragments logs one line, not two.
    fake::force_wait(Wait_For_Semaphore_Timeout_Expired);
    pdBravo_ELI_Support__SendELIMessage(pluck.data(), n);
    pdBravo_PD_Manager__Send_PD_Status(PF_MANAGER_PD_ID);
    EXPECT_EQ(described(),
              (std::vector<std::string>{line("ERROR - getting pdBravo_Send_ELI_SemaphoreID\n"),
                                        line("ERROR - getting pdBravo_Send_ELI_SemaphoreID\n")}));

    fake::reset();
    fake::force_post(Post_Semaphore_Exceeded_Semaphore_Value);
    pdBravo_PD_Manager__Send_PD_Status(PF_MANAGER_PD_ID);
    // The semaphore is given back after the send, so the datagram has already left when the
    // failure is logged. The reset before it has lifted the forced wait failure, or the send would
    // not be reached.
    ASSERT_EQ(fake::events().size(), 2u);
    EXPECT_EQ(fake::events()[0].kind, fake::Event::Send);
    EXPECT_EQ(describe(fake::events()[1]), line("ERROR - giving pdBravo_Send_ELI_SemaphoreID\n"));
}

// The timing that the peers and the scheduler see, pinned where the code reads it by name:
// a Tick every period of the deployment table (50 ms by default), 10 ms for each answer, the
// main thread one step below the PD's threads and the signal thread above them all.
TEST(Timing, NamedValuesAreTheDeployments) {
    // The period in milliseconds is split into whole seconds and the remainder in nanoseconds: 50
    // ms gives 0 s and 50000000 ns, and 1500 ms would give 1 s and 500000000 ns.
    EXPECT_EQ(TICK_PERIOD.Seconds, static_cast<std::uint32_t>(TICK_PERIOD_MS / 1000));
    EXPECT_EQ(TICK_PERIOD.Nanoseconds,
              static_cast<std::uint32_t>(TICK_PERIOD_MS % 1000) * 1000000u);
    EXPECT_EQ(PLUCK_REQUEST_TIMEOUT.seconds, 0u);
    EXPECT_EQ(PLUCK_REQUEST_TIMEOUT.nanoseconds, 10000000u);
    EXPECT_EQ(MAIN_THREAD_PRIORITY, 49);
    EXPECT_EQ(PD_THREAD_PRIORITY, 50);
    EXPECT_EQ(PD_THREAD_STACK_SIZE, 2000000u);
    EXPECT_EQ(SIGNAL_THREAD_PRIORITY, 240);
    EXPECT_EQ(SIGNAL_THREAD_STACK_SIZE, 200000u);
}

}  // namespace
