// The timer-event handler: an expired Pluck request timer answers the waiting request with
// status 5 and an empty result; expiries of removed or replaced timers, and request timers
// of other operations, change nothing.
#include <gtest/gtest.h>

#include "component_fixture.h"

namespace {

using component_test::Component;
using component_test::count_of;
using component_test::LONG_TIMER;

const char CAUGHT_LINE_0[] =
    "INFO - CAUGHT TIMER EXPIRED BUT RESPONSE ALREADY RECEIVED - timerID 0\n";

class TimerHandler : public Component {};

TEST_F(TimerHandler, ExpiryOfATimerNotInTheTableIsLoggedWithItsId) {
    pdBravo_Timer_Event_Handler__Handle_Expiry(37, 1);
    EXPECT_NE(
        out().find("INFO - CAUGHT TIMER EXPIRED BUT RESPONSE ALREADY RECEIVED - timerID 37\n"),
        std::string::npos);
    EXPECT_EQ(sync_entries(), 0);
}

TEST_F(TimerHandler, ExpiryOfAnOlderGenerationLeavesTheNewRequestAlone) {
    pending_request(1);
    const std::uint32_t generation = Get_Timer_Generation(0);
    pdBravo_Timer_Event_Handler__Handle_Expiry(0, generation + 1);
    EXPECT_EQ(count_of(out(), CAUGHT_LINE_0), 1);
    EXPECT_EQ(sync_entries(), 0);
    EXPECT_EQ(pdBravo_Timer_Event_Manager__Delete_Timer_ID(REQUEST_TIMEOUT, COMP_INSTANCE_ID,
                                                           MOD_INSTANCE_ID, PLUCK_REQUEST_OP_ID, 1),
              Timer_Manager_Error_Type_OK);
}

TEST_F(TimerHandler, RequestTimerOfAnotherOperationIsIgnoredAndStays) {
    struct Case {
        ECOA__uint32 comp, mod, op;
    };
    const Case cases[] = {{COMP_INSTANCE_ID + 1, MOD_INSTANCE_ID, PLUCK_REQUEST_OP_ID},
                          {COMP_INSTANCE_ID, MOD_INSTANCE_ID + 1, PLUCK_REQUEST_OP_ID},
                          {COMP_INSTANCE_ID, MOD_INSTANCE_ID, PLUCK_REQUEST_OP_ID + 1}};
    for (const Case& c : cases) {
        pdBravo_Timer_Event_Manager__Initialise();
        ECOA__return_status error = 0;
        pdBravo_Timer_Event_Manager__Setup_Timer(LONG_TIMER, REQUEST_TIMEOUT, c.comp, c.mod, c.op,
                                                 3, nullptr, &error);
        Client2_svc_Pluck__Set_Client_Lookup(3, PLUCK_REQUEST_OP_ID);
        pdBravo_Timer_Event_Handler__Handle_Expiry(0, Get_Timer_Generation(0));
        EXPECT_EQ(sync_entries(), 0);
        EXPECT_EQ(
            pdBravo_Timer_Event_Manager__Delete_Timer_ID(REQUEST_TIMEOUT, c.comp, c.mod, c.op, 3),
            Timer_Manager_Error_Type_OK);
        ECOA__uint32 op = 0;
        ECOA__return_status status = 0;
        Client2_svc_Pluck__Get_Client_Lookup(3, &op, &status);
        EXPECT_EQ(status, 0u);  // still pending
    }
}

// The real path: a 10 ms timer expires, the signal thread queues it, the handler thread
// forgets the request and hands status 5 with the empty text to the waiting module.
TEST_F(TimerHandler, UnansweredRequestTimesOutWithStatus5AndEmptyText) {
    component_test::start_thread(pdBravo_Timer_Event_Handler__Event_Handler);
    const auto started = std::chrono::steady_clock::now();
    pending_request(1, PLUCK_REQUEST_TIMEOUT);

    ASSERT_TRUE(component_test::wait_until([&] { return sync_entries() == 1; }));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ILI_Message entry{};
    ASSERT_TRUE(take_sync_entry(&entry));
    EXPECT_EQ(entry.messageID, 5);
    EXPECT_EQ(entry.sequenceNumber, 1u);
    EXPECT_EQ(entry.isActivating, ECOA__FALSE);
    auto* block = static_cast<Client_modClient_t_ILI_Pluck_params*>(entry.messageDataPointer);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->responseStatus, 5u);
    EXPECT_EQ(block->data.current_size, 0u);
    std::free(block);

    ECOA__uint32 op = 0;
    ECOA__return_status status = 0;
    Client2_svc_Pluck__Get_Client_Lookup(1, &op, &status);
    EXPECT_EQ(status, 3u);  // forgotten by the time-out
    EXPECT_EQ(pdBravo_Timer_Event_Manager__Delete_Timer_ID(REQUEST_TIMEOUT, COMP_INSTANCE_ID,
                                                           MOD_INSTANCE_ID, PLUCK_REQUEST_OP_ID, 1),
              Timer_Manager_Error_Type_FAILED_TO_FIND_TIMER);
    EXPECT_GE(elapsed, std::chrono::milliseconds(9));
    if (component_test::timing_checked()) {
        EXPECT_LT(elapsed, std::chrono::milliseconds(500));
    }
}

// An expiry that was queued before its timer was removed reaches the handler only after a
// new request has reused the timer id: the new request is not ended by it.
TEST_F(TimerHandler, StaleExpiryNeverEndsTheNextRequest) {
    pending_request(1, ECOA__duration{0, 1000000});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // expired, queued, not handled
    ASSERT_EQ(pdBravo_Timer_Event_Manager__Delete_Timer_ID(REQUEST_TIMEOUT, COMP_INSTANCE_ID,
                                                           MOD_INSTANCE_ID, PLUCK_REQUEST_OP_ID, 1),
              Timer_Manager_Error_Type_OK);
    pending_request(2);
    ECOA__uint32 seq = 0;
    Timer_Type type;
    ECOA__uint32 comp, mod, op, uid;
    void* args;
    ASSERT_EQ(pdBravo_Timer_Event_Manager__Get_Timer(0, &type, &comp, &mod, &op, &uid, &seq, &args),
              Timer_Manager_Error_Type_OK);
    ASSERT_EQ(seq, 2u);  // the new request holds the same timer id

    component_test::start_thread(pdBravo_Timer_Event_Handler__Event_Handler);
    ASSERT_TRUE(wait_for_line(CAUGHT_LINE_0));
    EXPECT_EQ(sync_entries(), 0);
    EXPECT_EQ(pdBravo_Timer_Event_Manager__Delete_Timer_ID(REQUEST_TIMEOUT, COMP_INSTANCE_ID,
                                                           MOD_INSTANCE_ID, PLUCK_REQUEST_OP_ID, 2),
              Timer_Manager_Error_Type_OK);
}

}  // namespace
