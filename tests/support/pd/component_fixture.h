// Test fixture of the component container without the network: the timer signal path, the
// component's queues and semaphores and the timer table set up in start-up order, standard
// output captured, and a watchdog so that a deadlock fails instead of hanging.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Client/modClient_t/Client_modClient_t_ILI.h"
#include "Client2/Client2_Manager.h"
#include "Client2/modClientInst/Client2_modClientInst_Controller.h"
#include "Client2/service/req/Client2_svc_Pluck_Controller.h"
#include "apos.h"
#include "build_config.h"
#include "deployment.h"
#include "io_capture.h"
#include "message_queue.h"
#include "pdBravo_Timer_Event_Handler.h"
#include "pdBravo_Timer_Event_Manager.h"
#include "pdBravo_Timing.h"

namespace component_test {

// The Ticker's period in seconds, for bounds on Tick stamps.
inline constexpr double TICK_PERIOD_SECONDS =
    static_cast<double>(TICK_PERIOD.Seconds) + static_cast<double>(TICK_PERIOD.Nanoseconds) * 1e-9;

// Aborts the process when a test outlives its budget.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds budget) {
        // Made before the timer signal is blocked: the thread starts with every signal
        // blocked, so the timer signal never lands on it.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        thread_ = std::thread([this, budget] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_cv_.wait_for(lock, budget, [this] { return done_; })) {
                std::fprintf(stderr, "watchdog: test did not finish in %lld s\n",
                             static_cast<long long>(budget.count()));
                std::abort();
            }
        });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

using test_build::timing_checked;

//! \brief Polls `condition` until it holds or `limit` has passed.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

inline void start_thread(Thread_Entry_Point_Type entry) {
    Thread_Attr_Type attr{Sched_FIFO, PD_THREAD_PRIORITY, PD_THREAD_STACK_SIZE};
    int id = -1;
    Create_Thread_Status_Type status;  // not written by the layer: the id tells
    Create_Thread(&attr, entry, nullptr, &id, &status);
    ASSERT_GE(id, 0);
}

inline sql__string* new_text(const std::string& text) {
    auto* s = static_cast<sql__string*>(std::calloc(1, sizeof(sql__string)));
    s->current_size = static_cast<ECOA__uint32>(text.size());
    std::memcpy(s->data, text.data(), text.size());
    return s;
}

inline constexpr ECOA__duration LONG_TIMER = {60, 0};

// The start-up order of the PD for the component's part: semaphores 0 and 1 (event queue),
// 2 (stand-in for the sequence lock), 3..8 (component), 9 (timer table).
class Component : public ::testing::Test {
  protected:
    void SetUp() override {
        setup_signal_handler();
        Create_Semaphore_Status_Type status;
        Create_Semaphore(1, 1, Queuing_Discipline_FIFO, &sequenceLockStandIn_, &status);
        Client2_Manager__Initialise();
        pdBravo_Timer_Event_Manager__Initialise();
    }

    // gtest reports on standard output too: show what the capture swallowed.
    void TearDown() override {
        if (HasFailure()) {
            const std::string text = capture_.finish();
            std::fprintf(stderr, "--- standard output of the test ---\n%.20000s\n", text.c_str());
        }
    }

    std::string out() { return capture_.text(); }

    //! \brief Waits for `line` to appear `times` times on standard output.
    bool wait_for_line(const std::string& line, int times = 1) {
        return wait_until([&] { return count_of(out(), line) >= times; });
    }

    //! \brief Takes the entry of the synchronous-response queue, if there is one.
    bool take_sync_entry(ILI_Message* entry) {
        Message_Queue_ID_Type q = Client2_modClientInst_Controller__get_SyncQueueID();
        if (Get_Queue_Size(q) == 0) {
            return false;
        }
        Receive_Message_Queue_Status_Type status;
        Receive_Message_Queue(q, entry, static_cast<int>(sizeof(ILI_Message)), &status);
        return status == Receive_Message_Queue_OK;
    }

    int sync_entries() {
        return Get_Queue_Size(Client2_modClientInst_Controller__get_SyncQueueID());
    }

    //! \brief Arms the Pluck request timer and records the request, as a request does.
    void pending_request(ECOA__uint32 seq, ECOA__duration time = LONG_TIMER) {
        ECOA__return_status error = 0;
        pdBravo_Timer_Event_Manager__Setup_Timer(time, REQUEST_TIMEOUT, COMP_INSTANCE_ID,
                                                 MOD_INSTANCE_ID, PLUCK_REQUEST_OP_ID, seq, nullptr,
                                                 &error);
        Client2_svc_Pluck__Set_Client_Lookup(seq, PLUCK_REQUEST_OP_ID);
    }

    io_capture::StdoutCapture capture_;
    Watchdog watchdog_{std::chrono::seconds(60)};
    int sequenceLockStandIn_ = -1;
};

}  // namespace component_test

namespace component_test {

//! \brief APOS timer id of the armed Pluck request timer of `seq`, or -1.
inline int timer_of(ECOA__uint32 seq) {
    for (int id = 0; id < TIMER_EVENT_MANAGER_TABLE_SIZE; ++id) {
        Timer_Type type;
        ECOA__uint32 comp, mod, op, uid, s;
        void* args;
        if (pdBravo_Timer_Event_Manager__Get_Timer(id, &type, &comp, &mod, &op, &uid, &s, &args) ==
                Timer_Manager_Error_Type_OK &&
            s == seq && op == PLUCK_REQUEST_OP_ID) {
            return id;
        }
    }
    return -1;
}

// Plays dbServer for requests 1, 2, ...: once request n's timer is armed it hands answer n
// to the module instance controller, the path of a real response after its pending-request
// check.  Without the handler thread running, no time-out can overtake it.
class Responder {
  public:
    explicit Responder(std::vector<std::string> answers)
        : answers_(std::move(answers)), thread_([this] { run(); }) {}
    ~Responder() { thread_.join(); }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

  private:
    void run() {
        for (std::size_t i = 0; i < answers_.size(); ++i) {
            const auto seq = static_cast<ECOA__uint32>(i + 1);
            if (!wait_until([&] { return timer_of(seq) >= 0; })) {
                return;
            }
            sql__string* text = new_text(answers_[i]);
            ECOA__return_status ok = 0;
            Client2_modClientInst_Controller__Pluck__response_received(&ok, seq, text);
            std::free(text);
        }
    }

    std::vector<std::string> answers_;
    std::thread thread_;
};

}  // namespace component_test
