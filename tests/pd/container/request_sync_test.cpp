// The synchronous Pluck request: answered, timed out, and the four orders in which a
// response and its time-out can meet, each delivering exactly one of them; entries without
// a block or of another request never reach the caller as its answer.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "Client/modClient_container.h"
#include "component_fixture.h"

namespace {

using component_test::Component;
using component_test::count_of;

const char NO_REQUEST[] = "INFO - REQUIRED SERVICE RECEIVED RESPONSE WITH NO OUTSTANDING REQUEST\n";
const char AFTER_TIMEOUT[] = "INFO - GOT RESPONSE AFTER TIMEOUT - RESPONSE DISCARDED!!!\n";
const char CAUGHT[] = "INFO - CAUGHT TIMER EXPIRED BUT RESPONSE ALREADY RECEIVED - timerID ";

class RequestSync : public Component {
  protected:
    ECOA__return_status request(const std::string& statement, std::string* result) {
        sql__string* in = component_test::new_text(statement);
        auto* data = static_cast<sql__string*>(std::calloc(1, sizeof(sql__string)));
        data->current_size = 1234;  // must be overwritten
        const ECOA__return_status status =
            modClient_container__Pluck__request_sync(&context_, in, data);
        *result = std::string(data->data, data->current_size);
        std::free(in);
        std::free(data);
        return status;
    }

    //! \brief The one entry of the synchronous-response queue: its status and text.
    void expect_delivered(ECOA__return_status status, const std::string& text) {
        ILI_Message entry{};
        ASSERT_TRUE(take_sync_entry(&entry));
        auto* block = static_cast<Client_modClient_t_ILI_Pluck_params*>(entry.messageDataPointer);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->responseStatus, status);
        EXPECT_EQ(std::string(block->data.data, block->data.current_size), text);
        std::free(block);
        EXPECT_EQ(sync_entries(), 0);
    }

    void respond_via_service(ECOA__uint32 seq, const std::string& text) {
        sql__string* answer = component_test::new_text(text);
        Client2_svc_Pluck_Pluck__response_received(PLUCK_OP_UID, 0, seq, answer);
        std::free(answer);
    }

    void time_out(ECOA__uint32 seq) {
        const int id = component_test::timer_of(seq);
        ASSERT_GE(id, 0);
        pdBravo_Timer_Event_Handler__Handle_Expiry(static_cast<std::uint32_t>(id),
                                                   Get_Timer_Generation(id));
    }

    modClient__context context_{nullptr, {0}};
};

TEST_F(RequestSync, AnsweredRequestsReturnTheTextWithRisingSequenceNumbers) {
    component_test::Responder responder({"first", "second"});
    std::string result;
    EXPECT_EQ(request("q1", &result), 0u);
    EXPECT_EQ(result, "first");
    EXPECT_EQ(request("q2", &result), 0u);  // answered only under sequence number 2
    EXPECT_EQ(result, "second");
    EXPECT_EQ(sync_entries(), 0);
    EXPECT_EQ(component_test::timer_of(1), -1);
    EXPECT_EQ(component_test::timer_of(2), -1);
}

TEST_F(RequestSync, UnansweredRequestReturns5WithTheEmptyTextAfterItsTimeout) {
    component_test::start_thread(pdBravo_Timer_Event_Handler__Event_Handler);
    std::string result = "x";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(request("q", &result), 5u);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result, "");
    EXPECT_GE(elapsed, std::chrono::milliseconds(9));
    if (component_test::timing_checked()) {
        EXPECT_LT(elapsed, std::chrono::milliseconds(500));
    }
}

// Each order of the two paths for request 1, driven step by step; exactly one of them is
// delivered and the other leaves its line.  The winner's entry is taken before the loser
// runs, so every delivery is seen: a second one would wait in the emptied queue, and one
// refused by a full queue would leave an ERROR line.
TEST_F(RequestSync, ResponseAndTimeoutRaceDeliversExactlyOne) {
    // The response removes the row first; the expiry then finds nothing.
    pending_request(1);
    const int id = component_test::timer_of(1);
    const std::uint32_t generation = Get_Timer_Generation(id);
    respond_via_service(1, "answer");
    expect_delivered(0, "answer");
    pdBravo_Timer_Event_Handler__Handle_Expiry(static_cast<std::uint32_t>(id), generation);
    EXPECT_EQ(sync_entries(), 0) << "the expiry after the response was delivered too";
    EXPECT_EQ(count_of(out(), CAUGHT), 1);

    // The time-out forgets the request before the response arrives.
    pending_request(2);
    time_out(2);
    expect_delivered(5, "");
    respond_via_service(2, "late");
    EXPECT_EQ(sync_entries(), 0) << "the response after the time-out was delivered too";
    EXPECT_EQ(count_of(out(), NO_REQUEST), 1);

    // The response passes its pending-request check, then the time-out removes the row.
    pending_request(3);
    ECOA__uint32 op = 0;
    ECOA__return_status found = 3;
    Client2_svc_Pluck__Get_Client_Lookup(3, &op, &found);
    ASSERT_EQ(found, 0u);
    time_out(3);
    expect_delivered(5, "");
    sql__string* late = component_test::new_text("late");
    ECOA__return_status ok = 0;
    Client2_modClientInst_Controller__Pluck__response_received(&ok, 3, late);
    EXPECT_EQ(sync_entries(), 0) << "the checked response after the time-out was delivered too";
    EXPECT_EQ(count_of(out(), AFTER_TIMEOUT), 1);

    // The response passes its check and removes the row; the time-out that had already
    // found the row then comes too late.
    pending_request(4);
    Client2_svc_Pluck__Get_Client_Lookup(4, &op, &found);
    ASSERT_EQ(found, 0u);
    Client2_modClientInst_Controller__Pluck__response_received(&ok, 4, late);
    std::free(late);
    expect_delivered(0, "late");
    Client2_svc_Pluck__Remove_Client_Lookup(4);
    sql__string empty{};
    ECOA__return_status timeoutStatus = 5;
    Client2_modClientInst_Controller__Pluck__response_received(&timeoutStatus, 4, &empty);
    EXPECT_EQ(sync_entries(), 0) << "the time-out after the checked response was delivered too";
    EXPECT_EQ(count_of(out(), AFTER_TIMEOUT), 2);
    EXPECT_EQ(count_of(out(), "ERROR"), 0);
}

// Answers raced against real 10 ms timers: every request gets exactly one of them, and
// nothing is left behind for the next request.
TEST_F(RequestSync, RealRaceLeavesNothingBehind) {
    component_test::start_thread(pdBravo_Timer_Event_Handler__Event_Handler);
    constexpr int REQUESTS = 40;
    std::atomic<bool> stop{false};
    std::array<std::atomic<bool>, REQUESTS + 1> sent{};  // an answer went out for seq
    std::thread responder([&] {
        for (ECOA__uint32 seq = 1; seq <= REQUESTS && !stop; ++seq) {
            if (!component_test::wait_until(
                    [&] { return component_test::timer_of(seq) >= 0 || stop; },
                    std::chrono::milliseconds(200))) {
                continue;  // missed this one on a busy host: it times out without an answer
            }
            std::this_thread::sleep_for(std::chrono::microseconds(8000 + 100 * (seq % 40)));
            respond_via_service(seq, "row " + std::to_string(seq));
            sent[seq] = true;
        }
    });
    std::array<bool, REQUESTS + 1> timedOut{};
    for (int i = 1; i <= REQUESTS; ++i) {
        std::string result;
        const ECOA__return_status status = request("q", &result);
        ASSERT_TRUE(status == 0 || status == 5) << status;
        if (status == 0) {
            EXPECT_EQ(result, "row " + std::to_string(i));
        } else {
            EXPECT_EQ(result, "");
            timedOut[static_cast<std::size_t>(i)] = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));  // let the loser finish
        ASSERT_EQ(sync_entries(), 0) << "request " << i;
    }
    stop = true;
    responder.join();
    int lateAnswers = 0;  // time-outs delivered whose answer still came
    for (int i = 1; i <= REQUESTS; ++i) {
        lateAnswers += timedOut[static_cast<std::size_t>(i)] && sent[static_cast<std::size_t>(i)];
    }
    const std::string text = out();
    // The loser of each race leaves at most one line: a late answer refused, or a time-out
    // refused or caught after the answer.  Every late answer is refused with its line.
    const int lines =
        count_of(text, NO_REQUEST) + count_of(text, AFTER_TIMEOUT) + count_of(text, CAUGHT);
    EXPECT_LE(lines, REQUESTS);
    EXPECT_GE(count_of(text, NO_REQUEST) + count_of(text, AFTER_TIMEOUT), lateAnswers);
    EXPECT_EQ(count_of(text, "ERROR"), 0);
}

// An entry without a block (the producer could not allocate one) ends the request as
// timed out; an entry of another request is dropped and freed, not taken as the answer.
TEST_F(RequestSync, EntriesWithoutABlockOrOfAnotherRequestAreNotTheAnswer) {
    Message_Queue_ID_Type q = Client2_modClientInst_Controller__get_SyncQueueID();
    Send_Message_Queue_Status_Type sent = Send_Message_Queue_Failed;
    std::thread noBlockAnswer([&] {
        // The producer's entry without a block, once the request waits for its answer.
        component_test::wait_until([] { return component_test::timer_of(1) >= 0; });
        ILI_Message noBlock{5, 0, 1, ECOA__FALSE, nullptr};
        Send_Message_Queue(q, &noBlock, static_cast<int>(sizeof noBlock), &sent);
    });
    std::string result = "x";
    EXPECT_EQ(request("q1", &result), 5u);
    noBlockAnswer.join();
    ASSERT_EQ(sent, Send_Message_Queue_OK);
    EXPECT_EQ(result, "");
    ASSERT_EQ(pdBravo_Timer_Event_Manager__Delete_Timer_ID(REQUEST_TIMEOUT, COMP_INSTANCE_ID,
                                                           MOD_INSTANCE_ID, PLUCK_REQUEST_OP_ID, 1),
              Timer_Manager_Error_Type_OK);

    auto* stale = static_cast<Client_modClient_t_ILI_Pluck_params*>(
        std::calloc(1, sizeof(Client_modClient_t_ILI_Pluck_params)));
    ILI_Message other{5, 0, 1, ECOA__FALSE, stale};
    Send_Message_Queue(q, &other, static_cast<int>(sizeof other), &sent);
    ASSERT_EQ(sent, Send_Message_Queue_OK);
    std::thread answer([this] {
        // Answered once the request has taken the stale entry off the one-entry queue.
        component_test::wait_until(
            [this] { return component_test::timer_of(2) >= 0 && sync_entries() == 0; });
        sql__string* text = component_test::new_text("two");
        ECOA__return_status ok = 0;
        Client2_modClientInst_Controller__Pluck__response_received(&ok, 2, text);
        std::free(text);
    });
    EXPECT_EQ(request("q2", &result), 0u);
    EXPECT_EQ(result, "two");
    answer.join();
}

}  // namespace

namespace {

// With every timer in use nothing could end the wait: the request is neither recorded nor
// sent and ends at once as timed out.
TEST_F(RequestSync, RequestWithoutATimerIsNotSentAndEndsAsTimedOut) {
    for (int i = 0; i < TIMER_EVENT_MANAGER_TABLE_SIZE; ++i) {
        ECOA__return_status error = 0;
        pdBravo_Timer_Event_Manager__Setup_Timer(
            component_test::LONG_TIMER, REQUEST_TIMEOUT, COMP_INSTANCE_ID, MOD_INSTANCE_ID,
            PLUCK_REQUEST_OP_ID, static_cast<ECOA__uint32>(1000 + i), nullptr, &error);
        ASSERT_EQ(error, 0u);
    }
    std::string result = "x";
    EXPECT_EQ(request("q", &result), 5u);
    EXPECT_EQ(result, "");
    EXPECT_EQ(count_of(out(), "timer not set up\n"), 1);
    ECOA__uint32 op = 0;
    ECOA__return_status status = 0;
    Client2_svc_Pluck__Get_Client_Lookup(1, &op, &status);
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(sync_entries(), 0);
}

}  // namespace
