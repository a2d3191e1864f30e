// Lifecycle announcements on the monitoring port: READY then RUNNING at start-up, discard
// mode after a fatal error taking exactly the entries that were waiting, and the container's
// fatal-error path ending its thread.  Binds the deployment's ports.
#include <gtest/gtest.h>

#include <vector>

#include "Client/modClient_container.h"
#include "component_fixture.h"
#include "posix_apos_binding.h"

namespace {

using component_test::count_of;
using component_test::wait_until;

class LifecycleMonitor : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!monitor_.bound()) {
            // Standard output is captured already: say it where it is seen.
            std::fprintf(stderr, "monitoring port %d taken (errno %d)\n", MONITORING_PORT,
                         monitor_.error());
            FAIL();
        }
        posix_apos_binding__Initialise();  // sockets, then the timer signal path
        Create_Semaphore_Status_Type status;
        int sequenceLockStandIn = -1;
        Create_Semaphore(1, 1, Queuing_Discipline_FIFO, &sequenceLockStandIn, &status);
        Client2_Manager__Initialise();
        pdBravo_Timer_Event_Manager__Initialise();
    }

    //! \brief The "$3_" lines that arrive within `ms` of quiet.
    std::vector<std::string> state_lines(int ms = 300) {
        std::vector<std::string> lines;
        while (auto d = monitor_.receive(ms)) {
            if (d->rfind("$3_", 0) == 0) {
                lines.push_back(*d);
            }
        }
        return lines;
    }

    static std::string line(const char* state) {
        return std::string("$3_") + MODULE_INSTANCE_PATH + ":" + state;
    }

    ECOA__uint32 state() {
        ECOA__uint32 s = 99;
        Client2_modClientInst_Controller__Get_Lifecycle_State(&s);
        return s;
    }

    static ECOA__return_status queue(int messageID) {
        ILI_Message entry{messageID, 0, 0, ECOA__FALSE, nullptr};
        return Client2_modClientInst_Controller__Queue_Message(&entry, ECOA__TRUE);
    }

    bool all_taken() {
        return wait_until([] { return Client2_modClientInst_Controller__Waiting_Entries() == 0; });
    }

    io_capture::UdpListener monitor_{MONITORING_PORT};
    io_capture::StdoutCapture capture_;
    component_test::Watchdog watchdog_{std::chrono::seconds(60)};
};

TEST_F(LifecycleMonitor, StartUpAnnouncesReadyThenRunningOnce) {
    component_test::start_thread(Client2_modClientInst_Controller__ProcessQueue);
    ASSERT_TRUE(wait_until([&] { return state() == 2; }));
    EXPECT_EQ(state_lines(), (std::vector<std::string>{line("READY"), line("RUNNING")}));
}

// With N entries waiting at the fatal error (Initialize, some Ticks, a Start), the first N
// are taken without effect and the one after them, a Stop, is carried out.
class DiscardMode : public LifecycleMonitor, public ::testing::WithParamInterface<int> {};

TEST_P(DiscardMode, TakesExactlyTheWaitingEntriesWithoutEffect) {
    Client2_modClientInst_Controller__Update_Lifecycle_State(2);  // no module thread yet
    state_lines(100);
    for (int i = 0; i < GetParam(); ++i) {
        ASSERT_EQ(queue(4), 0u);
    }
    ASSERT_EQ(queue(1), 0u);
    Client2_Manager__Raise_Fatal_Error(MOD_INSTANCE_ID + 1);  // discard mode, no new thread
    EXPECT_EQ(state(), 0u);
    ASSERT_EQ(queue(2), 0u);

    component_test::start_thread(Client2_modClientInst_Controller__ProcessQueue);
    ASSERT_TRUE(all_taken());
    ASSERT_TRUE(wait_until([&] { return state() == 1; }));
    // Neither Initialize nor Start was carried out; Stop was.
    EXPECT_EQ(state_lines(), std::vector<std::string>{line("READY")});
    EXPECT_EQ(count_of(capture_.text(), "Request: "), 0);
}

INSTANTIATE_TEST_SUITE_P(WaitingTicks, DiscardMode, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return "Waiting" + std::to_string(p.param);
                         });

// The fatal-error path on a stand-in module thread: module line at FATAL, IDLE announced, a
// new module thread that discards the waiting Initialize, and the calling thread ended.
TEST_F(LifecycleMonitor, FatalErrorEndsTheCallingThreadAndRestartsTheModuleThread) {
    static std::atomic<bool> returned{false};
    component_test::start_thread([](void*) -> void* {
        ECOA__log log{};
        std::memcpy(log.data, "broken", 6);
        log.current_size = 6;
        modClient__context context{nullptr, {0}};
        modClient_container__raise_fatal_error(&context, log);
        returned = true;  // never reached
        return nullptr;
    });
    ASSERT_TRUE(
        wait_until([&] { return count_of(capture_.text(), "FAULT HANDLER NOT FOUND\n") == 1; }));
    ASSERT_TRUE(all_taken());  // Initialize taken by the new thread, without effect
    EXPECT_EQ(state_lines(), std::vector<std::string>{line("IDLE")});
    EXPECT_EQ(state(), 0u);

    ASSERT_EQ(queue(1), 0u);  // ends discard mode and is carried out
    ASSERT_TRUE(wait_until([&] { return state() == 2; }));
    EXPECT_EQ(state_lines(), std::vector<std::string>{line("RUNNING")});
    const std::string text = capture_.text();
    EXPECT_NE(text.find(std::string(":FATAL:") + NODE_NAME + ":" + PD_NAME + ":broken\n"),
              std::string::npos);
    EXPECT_FALSE(returned);
}

}  // namespace
