// The module instance controller's activation queue: the fixed semaphore ids and queue
// shapes, refusal while not running, the bound of 8 Ticks, what the module thread does with
// the entries, and the lifecycle carried out in any state.
#include <gtest/gtest.h>

#include "component_fixture.h"

namespace {

using component_test::Component;
using component_test::count_of;
using component_test::wait_until;

class ActivationQueue : public Component {
  protected:
    ECOA__uint32 state() {
        ECOA__uint32 s = 99;
        Client2_modClientInst_Controller__Get_Lifecycle_State(&s);
        return s;
    }
    ECOA__return_status queue(int messageID, void* block = nullptr) {
        ILI_Message entry{messageID, 0, 0, ECOA__FALSE, block};
        return Client2_modClientInst_Controller__Queue_Message(&entry, ECOA__TRUE);
    }
};

TEST_F(ActivationQueue, StartUpOrderGivesTheFixedSemaphoreIdsAndQueueShapes) {
    int next = -1;
    Create_Semaphore_Status_Type status;
    Create_Semaphore(1, 1, Queuing_Discipline_FIFO, &next, &status);
    EXPECT_EQ(next, 10);  // the ELI send lock comes next in the PD

    auto* sync =
        static_cast<Message_Queue_Type*>(Client2_modClientInst_Controller__get_SyncQueueID());
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->Count_Semaphore, 5);
    EXPECT_EQ(sync->Access_Semaphore, 6);
    EXPECT_EQ(sync->Queue_Length, 1);
    EXPECT_EQ(sync->Message_Length, static_cast<int>(sizeof(ILI_Message)));
    EXPECT_EQ(sizeof(ILI_Message), 24u);
    // Initialize waits for the module thread.
    EXPECT_EQ(Client2_modClientInst_Controller__Waiting_Entries(), 1);
    EXPECT_EQ(state(), 0u);
}

TEST_F(ActivationQueue, EventsAreRefusedWhileNotRunning) {
    for (const ECOA__uint32 s : {0u, 1u}) {
        SCOPED_TRACE(s);
        Client2_modClientInst_Controller__Update_Lifecycle_State(s);
        const int before =
            count_of(out(), "Tick in Client2 modClientInst not queued as not running\n");
        // The refused entry's block is freed by the controller (the leak check sees it).
        EXPECT_EQ(queue(4, std::malloc(64)), 9u);
        Client2_modClientInst_Controller__Tick__event_received();
        EXPECT_EQ(count_of(out(), "Tick in Client2 modClientInst not queued as not running\n"),
                  before + 2);
        EXPECT_EQ(Client2_modClientInst_Controller__Waiting_Entries(), 1);
    }
}

TEST_F(ActivationQueue, RunningRefusesAFullBoundAndOperationsThatNeverQueue) {
    Client2_modClientInst_Controller__Update_Lifecycle_State(2);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(queue(4), 0u) << i;
    }
    EXPECT_EQ(queue(4, std::malloc(64)), 9u);
    EXPECT_EQ(count_of(out(), "Queue Full for Tick in Client2 modClientInst\n"), 1);
    EXPECT_EQ(queue(5), 9u);  // a Pluck response never travels here
    EXPECT_EQ(count_of(out(), "Queue Full for Pluck in Client2 modClientInst\n"), 1);
    EXPECT_EQ(queue(17), 9u);
    EXPECT_EQ(queue(-1), 9u);
    EXPECT_EQ(Client2_modClientInst_Controller__Waiting_Entries(), 9);
}

// Lifecycle entries bypass the state and the bound; the module thread carries them out in
// whatever state, and drops a Tick taken while not RUNNING without a line, counting it down.
TEST_F(ActivationQueue, ModuleThreadDropsTicksTakenWhileNotRunningThenAcceptsAgain) {
    Client2_modClientInst_Controller__Update_Lifecycle_State(2);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(queue(4), 0u);
    }
    EXPECT_EQ(queue(1), 0u);  // a second Start beside the one Initialize will queue

    component_test::start_thread(pdBravo_Timer_Event_Handler__Event_Handler);
    component_test::start_thread(Client2_modClientInst_Controller__ProcessQueue);
    // Initialize (READY, queues Start) drops the 8 Ticks, then the Starts: RUNNING.
    ASSERT_TRUE(wait_until(
        [&] { return Client2_modClientInst_Controller__Waiting_Entries() == 0 && state() == 2; }));
    EXPECT_EQ(count_of(out(), "Request: "), 0);
    EXPECT_EQ(count_of(out(), "not queued"), 0);
    EXPECT_EQ(count_of(out(), "Queue Full"), 0);

    // The counts were taken down: 8 Ticks are accepted again and each makes one request,
    // which nobody answers.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(queue(4), 0u) << i;
    }
    EXPECT_TRUE(wait_for_line("Pluck request failed with errc = 5\n", 8));
    EXPECT_EQ(count_of(out(), "Queue Full"), 0);
}

// A non-activating entry stays queued until the next activating one, and is handled just
// before it after the same wake.
TEST_F(ActivationQueue, NonActivatingEntryWaitsForTheNextActivatingOne) {
    component_test::start_thread(pdBravo_Timer_Event_Handler__Event_Handler);
    component_test::start_thread(Client2_modClientInst_Controller__ProcessQueue);
    ASSERT_TRUE(wait_until(
        [&] { return state() == 2 && Client2_modClientInst_Controller__Waiting_Entries() == 0; }));

    ILI_Message tick{4, 0, 0, ECOA__FALSE, nullptr};
    ASSERT_EQ(Client2_modClientInst_Controller__Queue_Message(&tick, ECOA__FALSE), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Client2_modClientInst_Controller__Waiting_Entries(), 1);  // no wake of its own
    EXPECT_EQ(count_of(out(), "Request: "), 0);

    EXPECT_EQ(queue(3), 0u);  // Shutdown wakes the thread: the Tick first, then Shutdown
    ASSERT_TRUE(wait_until(
        [&] { return Client2_modClientInst_Controller__Waiting_Entries() == 0 && state() == 0; }));
    EXPECT_EQ(count_of(out(), "Request: "), 1);
}

}  // namespace
