// The window in which a late expiry could end the next request, held open: sigwaitinfo,
// wrapped at link time, holds the signal thread right after it took a request timer's
// expiry, while the request is answered and the next request arms its timer in the same row.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "component_fixture.h"

extern "C" int __real_sigwaitinfo(const sigset_t* set, siginfo_t* info);

namespace {

using component_test::Component;

// Holds the signal thread after the first timer expiry it takes, until released.
class ExpiryGate {
  public:
    void hold_after_taking() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (used_) {
            return;
        }
        used_ = true;
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
    }
    bool wait_held(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [this] { return held_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool used_ = false;
    bool held_ = false;
    bool released_ = false;
};

ExpiryGate gate;

const char CAUGHT_LINE_0[] =
    "INFO - CAUGHT TIMER EXPIRED BUT RESPONSE ALREADY RECEIVED - timerID 0\n";

class LateExpiry : public Component {
  protected:
    void TearDown() override {
        gate.release();  // never leave the signal thread held
        Component::TearDown();
    }
};

// Request 1's expiry is taken by the signal thread; before it is looked up, request 1 is
// answered and request 2 arms its timer in the same row.  The expiry belongs to request 1:
// request 2 stays pending, and the late expiry only leaves its line.
TEST_F(LateExpiry, ExpiryTakenBeforeTheNextRequestArmedNeverEndsIt) {
    component_test::start_thread(pdBravo_Timer_Event_Handler__Event_Handler);
    pending_request(1, ECOA__duration{0, 1000000});
    ASSERT_TRUE(gate.wait_held(std::chrono::seconds(5))) << "request 1's timer did not expire";

    ASSERT_EQ(pdBravo_Timer_Event_Manager__Delete_Timer_ID(REQUEST_TIMEOUT, COMP_INSTANCE_ID,
                                                           MOD_INSTANCE_ID, PLUCK_REQUEST_OP_ID, 1),
              Timer_Manager_Error_Type_OK);
    Client2_svc_Pluck__Remove_Client_Lookup(1);
    pending_request(2);
    ASSERT_EQ(component_test::timer_of(2), 0) << "request 2 takes request 1's timer row";
    gate.release();

    ASSERT_TRUE(component_test::wait_until([&] {
        return sync_entries() > 0 || component_test::count_of(out(), CAUGHT_LINE_0) > 0;
    })) << "the held expiry was never handled";
    EXPECT_EQ(sync_entries(), 0) << "request 2 was ended by request 1's expiry";
    EXPECT_EQ(component_test::count_of(out(), CAUGHT_LINE_0), 1);
    EXPECT_EQ(pdBravo_Timer_Event_Manager__Delete_Timer_ID(REQUEST_TIMEOUT, COMP_INSTANCE_ID,
                                                           MOD_INSTANCE_ID, PLUCK_REQUEST_OP_ID, 2),
              Timer_Manager_Error_Type_OK);
}

}  // namespace

// Every sigwaitinfo of the program under test: the signal thread's, which takes SIGRTMIN.
extern "C" int __wrap_sigwaitinfo(const sigset_t* set, siginfo_t* info) {
    const int taken = __real_sigwaitinfo(set, info);
    if (taken >= 0 && info->si_code == SI_TIMER) {
        gate.hold_after_taking();
    }
    return taken;
}
