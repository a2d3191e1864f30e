// The pending-request row of a synchronous Pluck request outlives nothing: a time-out that
// fires while the module thread is still held between arming the timer and sending (a busy
// host without real-time scheduling) frees the row all the same, so that after many such
// requests the answers of later ones are still taken.  The hold is made at the arming itself:
// timer_settime is wrapped at link time, and while a hold is asked for, the thread that arms
// a timer waits, as soon as it has let go of the timer layer's lock, until that timer's
// time-out has been delivered: timer_settime and pthread_mutex_unlock are wrapped at link time.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Client/modClient_container.h"
#include "component_fixture.h"

namespace {

std::atomic<bool> holdAfterArming{false};
std::atomic<int> holds{0};
thread_local bool holdAtNextUnlock = false;

}  // namespace

extern "C" int __real_timer_settime(timer_t timer, int flags, const itimerspec* value,
                                    itimerspec* old);
extern "C" int __real_pthread_mutex_unlock(pthread_mutex_t* mutex);

extern "C" int __wrap_timer_settime(timer_t timer, int flags, const itimerspec* value,
                                    itimerspec* old) {
    const int rc = __real_timer_settime(timer, flags, value, old);
    const bool arming =
        value != nullptr && (value->it_value.tv_sec != 0 || value->it_value.tv_nsec != 0);
    if (arming && holdAfterArming) {
        holdAtNextUnlock = true;  // the timer layer still holds its lock here
    }
    return rc;
}

extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t* mutex) {
    const int rc = __real_pthread_mutex_unlock(mutex);
    if (holdAtNextUnlock) {
        holdAtNextUnlock = false;
        // Released once the time-out path has handed its entry to the waiting request.
        component_test::wait_until(
            [] { return Get_Queue_Size(Client2_modClientInst_Controller__get_SyncQueueID()) > 0; },
            std::chrono::milliseconds(5000));
        holds.fetch_add(1);
    }
    return rc;
}

namespace {

using component_test::Component;
using component_test::count_of;

const char NO_REQUEST[] = "INFO - REQUIRED SERVICE RECEIVED RESPONSE WITH NO OUTSTANDING REQUEST\n";

class PendingRow : public Component {
  protected:
    ECOA__return_status request(std::string* result) {
        sql__string* in = component_test::new_text("select 1;");
        auto* data = static_cast<sql__string*>(std::calloc(1, sizeof(sql__string)));
        const ECOA__return_status status =
            modClient_container__Pluck__request_sync(&context_, in, data);
        *result = std::string(data->data, data->current_size);
        std::free(in);
        std::free(data);
        return status;
    }

    static bool pending(ECOA__uint32 seq) {
        ECOA__uint32 op = 0;
        ECOA__return_status status = 3;
        Client2_svc_Pluck__Get_Client_Lookup(seq, &op, &status);
        return status == 0;
    }

    modClient__context context_{nullptr, {0}};
};

TEST_F(PendingRow, TimeOutBeforeTheSendLeavesNoRowAndLaterAnswersAreTaken) {
    component_test::start_thread(pdBravo_Timer_Event_Handler__Event_Handler);

    // More held requests than the list has rows.
    constexpr ECOA__uint32 HELD = Client2_svc_Pluck_CLIENT_LOOKUP_SIZE + 1;
    holdAfterArming = true;
    for (ECOA__uint32 seq = 1; seq <= HELD; ++seq) {
        std::string result = "x";
        ASSERT_EQ(request(&result), 5u) << "request " << seq;
        EXPECT_EQ(result, "");
    }
    holdAfterArming = false;
    EXPECT_EQ(holds.load(), static_cast<int>(HELD));

    // The next request, answered by dbServer in time, gets its answer.  In time means
    // within the 10 ms time-out: a host that holds the answering thread off for longer gets
    // another try (its late answer then finds no request, and says so).
    ECOA__uint32 answered = HELD;
    ECOA__return_status status = 5;
    std::string result;
    int tries = 0;
    while (status != 0 && tries < 5) {
        ++tries;
        ++answered;
        std::thread dbServer([answered] {
            if (component_test::wait_until(
                    [answered] { return component_test::timer_of(answered) >= 0; })) {
                sql__string* text = component_test::new_text("row");
                Client2_svc_Pluck_Pluck__response_received(PLUCK_OP_UID, 0, answered, text);
                std::free(text);
            }
        });
        status = request(&result);
        dbServer.join();
    }
    EXPECT_EQ(status, 0u) << "in " << tries << " tries";
    EXPECT_EQ(result, "row");
    EXPECT_LE(count_of(out(), NO_REQUEST), tries - 1);

    for (ECOA__uint32 seq = 1; seq <= answered; ++seq) {
        EXPECT_FALSE(pending(seq)) << "row of request " << seq << " left behind";
    }
}

}  // namespace
