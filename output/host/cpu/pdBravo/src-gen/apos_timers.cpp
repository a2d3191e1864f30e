// APOS one-shot timers over POSIX per-process timers on CLOCK_REALTIME that raise SIGRTMIN,
// and the event path: SIGRTMIN is blocked everywhere and taken by one signal thread, which
// queues each expiry for Wait_For_Event.
//
// Each row keeps its kernel timer from the first Create_Timer in it on: creating an APOS
// timer in a row that had one before, and deleting it, only change the row and disarm the
// kernel timer, so a request's timer costs no timer_create and timer_delete.
#include "apos_timers.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "apos_output.h"
#include "apos_probes.h"
#include "apos_threads.h"
#include "message_queue.h"

namespace {

struct timerListItemType {
    timer_t timerID;         // the row's kernel timer, kept from its first use on
    struct itimerspec time;  // it_interval {0,0}, it_value the time given at creation
};

timerListItemType timerList[APOS_MAX_TIMERS];

// A valid kernel timer handle may be zero on Linux, so a row's use is kept apart from its
// handle.  The generation changes with every timer created in the row; an expiry carries
// it, so an expiry of a deleted timer is never taken for the newer timer in the same row.
struct Row_State {
    std::atomic<bool> inUse{false};
    std::atomic<std::uint32_t> generation{0};
    // Under timerListLock: the generation whose start the kernel timer now carries (0 once
    // it is stopped or its APOS timer deleted), and whether the row has its kernel timer yet.
    std::uint32_t armed = 0;
    bool hasKernelTimer = false;
};
Row_State rowState[APOS_MAX_TIMERS];

// Callers keep Create_Timer and Delete_Timer apart, but Start_Timer runs outside their lock;
// this keeps every access to the rows' handles and settings ordered.  The signal thread
// takes it for a moment per expiry, to see a start and its kernel timer in one state.
std::mutex timerListLock;

Message_Queue_ID_Type Wait_For_Event__QueueID = nullptr;
sigset_t timerSignalSet;

// Event queue entry: row index in the low 8 bits, the generation above (24 bits).  The
// signal itself carries the row only: its kernel timer serves every generation of the row.
constexpr int GENERATION_SHIFT = 8;
constexpr std::uint32_t ROW_MASK = 0xFFu;
constexpr std::uint32_t GENERATION_MASK = 0xFFFFFFu;

std::uint32_t next_generation(std::uint32_t g) {
    const std::uint32_t n = (g + 1u) & GENERATION_MASK;
    return n == 0u ? 1u : n;  // 0 is what Get_Timer_Generation gives for no timer
}

int token_for(int row, std::uint32_t generation) {
    return static_cast<int>(static_cast<std::uint32_t>(row) | (generation << GENERATION_SHIFT));
}

// The generation that an expiry of `row`'s kernel timer belongs to, or 0 when it belongs to
// none that is still started.  A one-shot kernel timer that has fired is disarmed, so an
// expiry found while the timer is armed again, or while no start is outstanding, was taken
// before a later stop or start and belongs to an earlier generation or start.  Under the
// lock no start, stop or delete is half done.
std::uint32_t generation_of_expiry(int row) {
    std::lock_guard<std::mutex> lock(timerListLock);
    const Row_State& state = rowState[row];
    if (state.armed == 0u || !state.hasKernelTimer) {
        return 0u;
    }
    itimerspec left{};
    if (timer_gettime(timerList[row].timerID, &left) != 0) {
        return 0u;
    }
    const bool fired = left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0;
    return fired ? state.armed : 0u;
}

unsigned long handle_value(timer_t t) {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(t));
}

// Caller holds timerListLock.
bool live_row(int id) {
    return id >= 0 && id < APOS_MAX_TIMERS && rowState[id].inUse.load(std::memory_order_relaxed);
}

}  // namespace

void setup_signal_handler(void) {
    Create_Message_Queue_Status_Type queueStatus;
    Create_Message_Queue(APOS_MAX_TIMERS, static_cast<int>(sizeof(int)), &Wait_For_Event__QueueID,
                         &queueStatus);

    sigemptyset(&timerSignalSet);
    sigaddset(&timerSignalSet, SIGRTMIN);
    // Threads created from here on inherit the block, so the signal is never delivered
    // asynchronously: only the signal thread's sigwaitinfo takes it.
    if (pthread_sigmask(SIG_BLOCK, &timerSignalSet, nullptr) != 0) {
        APOS_Print("failed to set sigmask\n");
    }

    Thread_Attr_Type attr{Sched_FIFO, SIGNAL_THREAD_PRIORITY, SIGNAL_THREAD_STACK_SIZE};
    int threadId = 0;
    Create_Thread_Status_Type threadStatus;
    Create_Thread(&attr, Timer_Sig_Handler, nullptr, &threadId, &threadStatus);
}

void* Timer_Sig_Handler(void* /*unused*/) {
    for (;;) {
        siginfo_t info{};
        if (sigwaitinfo(&timerSignalSet, &info) < 0) {
            // A handled signal of another kind that lands on this thread ends the wait
            // without any failure: only a real failure is worth a line.
            if (errno != EINTR) {
                APOS_Print("sigwaitinfo failed - errno = %d\n", errno);
            }
            continue;
        }
        // Only our timers' signals carry a row; a SIGRTMIN sent by anyone else is ignored.
        if (info.si_code != SI_TIMER) {
            continue;
        }
        const int row = info.si_value.sival_int;
        APOS_Probe(Probe_Timeout_Expiry, row & static_cast<int>(ROW_MASK));
        if (row < 0 || row >= APOS_MAX_TIMERS) {
            continue;
        }
        int token = token_for(row, generation_of_expiry(row));
        // A full queue loses the expiry.
        Send_Message_Queue_Status_Type sendStatus;
        Send_Message_Queue(Wait_For_Event__QueueID, &token, static_cast<int>(sizeof token),
                           &sendStatus);
    }
}

void Wait_For_Timer_Event(Event_Type* Event, std::uint32_t* Timer_ID, std::uint32_t* Generation,
                          WFE_Status_Type* Status) {
    int token = 0;
    Receive_Message_Queue_Status_Type receiveStatus;
    Receive_Message_Queue(Wait_For_Event__QueueID, &token, static_cast<int>(sizeof token),
                          &receiveStatus);
    if (receiveStatus != Receive_Message_Queue_OK) {
        if (Wait_For_Event__QueueID == nullptr) {
            // Without the queue no event can ever come; pause so a caller that retries at
            // once does not spin.
            timespec pause{1, 0};
            nanosleep(&pause, nullptr);
        }
        *Status = Wait_For_Event_Failed;
        return;
    }
    const std::uint32_t bits = static_cast<std::uint32_t>(token);
    *Event = Event_Timer;
    *Timer_ID = bits & ROW_MASK;
    *Generation = (bits >> GENERATION_SHIFT) & GENERATION_MASK;
    *Status = Wait_For_Event_OK;
}

void Wait_For_Event(Event_Type* Event, std::uint32_t* Event_Info, WFE_Status_Type* Status) {
    std::uint32_t generation = 0;
    Wait_For_Timer_Event(Event, Event_Info, &generation, Status);
}

std::uint32_t Get_Timer_Generation(int Timer_ID) {
    if (Timer_ID < 0 || Timer_ID >= APOS_MAX_TIMERS) {
        return 0;
    }
    return rowState[Timer_ID].generation.load(std::memory_order_acquire);
}

void Create_Timer(Time_Type Time, int* Timer_ID, Create_Timer_Status_Type* Status) {
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(timerListLock);
        for (int row = 0; row < APOS_MAX_TIMERS && !created; ++row) {
            Row_State& state = rowState[row];
            if (state.inUse.load(std::memory_order_relaxed)) {
                continue;
            }
            timerListItemType& item = timerList[row];
            item.time.it_interval = timespec{0, 0};  // one-shot
            item.time.it_value.tv_sec = static_cast<time_t>(Time.Seconds);
            item.time.it_value.tv_nsec = static_cast<long>(Time.Nanoseconds);

            if (!state.hasKernelTimer) {
                sigevent event{};
                event.sigev_notify = SIGEV_SIGNAL;
                event.sigev_signo = SIGRTMIN;
                event.sigev_value.sival_int = row;
                if (timer_create(CLOCK_REALTIME, &event, &item.timerID) != 0) {
                    const int err = errno;
                    APOS_Print("Create_Timer %d (0x%lx) failed - errno = %d\n", row,
                               handle_value(item.timerID), err);
                    item.timerID = nullptr;
                    *Status = Create_Timer_Resource_Not_Available;
                    *Timer_ID = -1;
                    continue;
                }
                state.hasKernelTimer = true;
            }
            state.generation.store(
                next_generation(state.generation.load(std::memory_order_relaxed)),
                std::memory_order_release);
            state.inUse.store(true, std::memory_order_release);
            *Timer_ID = row;
            *Status = Create_Timer_OK;
            created = true;
        }
    }
    if (created) {
        return;
    }
    APOS_Print("failed to add timer %d to timerList\n", *Timer_ID);
    *Timer_ID = 0;
    *Status = Create_Timer_Resource_Not_Available;
}

void Start_Timer(int Timer_ID, Start_Timer_Status_Type* Status) {
    std::lock_guard<std::mutex> lock(timerListLock);
    if (!live_row(Timer_ID)) {
        *Status = Start_Timer_Invalid_Timer;
        return;
    }
    timerListItemType& item = timerList[Timer_ID];
    Row_State& state = rowState[Timer_ID];
    // Marked before it is armed, so that its expiry, however soon, finds the mark.  An
    // all-zero setting disarms: nothing is then started.
    const bool disarms = item.time.it_value.tv_sec == 0 && item.time.it_value.tv_nsec == 0;
    const std::uint32_t before = state.armed;
    state.armed = disarms ? 0u : state.generation.load(std::memory_order_relaxed);
    // Relative: the timer fires once, it_value after this call, also when it was running.
    if (timer_settime(item.timerID, 0, &item.time, nullptr) != 0) {
        const int err = errno;
        state.armed = before;  // the setting is unchanged
        APOS_Print("Start_Timer %d (0x%lx) failed - errno = %d\n", Timer_ID,
                   handle_value(item.timerID), err);
        *Status = Start_Timer_Failed;
        return;
    }
    *Status = Start_Timer_OK;
}

void Stop_Timer(int Timer_ID, Stop_Timer_Status_Type* Status) {
    std::lock_guard<std::mutex> lock(timerListLock);
    if (!live_row(Timer_ID)) {
        *Status = Stop_Timer_Invalid_Timer;
        return;
    }
    timerListItemType& item = timerList[Timer_ID];
    const itimerspec disarm{};
    if (timer_settime(item.timerID, 0, &disarm, nullptr) != 0) {
        APOS_Print("Stop_Timer %d (0x%lx) failed - errno = %d\n", Timer_ID,
                   handle_value(item.timerID), errno);
        *Status = Stop_Timer_Failed;
        return;
    }
    rowState[Timer_ID].armed = 0u;
    *Status = Stop_Timer_OK;
}

void Delete_Timer(int Timer_ID, Delete_Timer_Status_Type* Status) {
    std::lock_guard<std::mutex> lock(timerListLock);
    if (!live_row(Timer_ID)) {
        *Status = Delete_Timer_Invalid_Timer;
        return;
    }
    timerListItemType& item = timerList[Timer_ID];
    // The kernel timer stays with the row for its next APOS timer: disarmed, it fires no more.
    const itimerspec disarm{};
    if (timer_settime(item.timerID, 0, &disarm, nullptr) != 0) {
        APOS_Print("Delete_Timer %d (0x%lx) failed - errno = %d\n", Timer_ID,
                   handle_value(item.timerID), errno);
        *Status = Delete_Timer_Invalid_Timer;  // the row stays taken
        return;
    }
    rowState[Timer_ID].armed = 0u;
    rowState[Timer_ID].inUse.store(false, std::memory_order_release);
    *Status = Delete_Timer_OK;
}

void Create_Absolute_Local_Timer(Time_Type, int*, Create_Timer_Status_Type*) {
    APOS_Not_Implemented();
}
