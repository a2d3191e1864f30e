// APOS threads over POSIX threads: every thread SCHED_FIFO with explicit scheduling, named
// by the row of a 100-row table that only grows; relative sleep; the printing operations.
#include "apos_threads.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "apos_semaphores.h"
#include "deployment.h"

namespace {

// Rows are read by Get_My_Thread_ID on any thread while another thread may be creating one
// (the module's fatal-error path), hence atomics.  Zero marks a row without a thread.
std::atomic<pthread_t> threadLookupList[APOS_MAX_THREADS];
// Rows handed out so far.  Rows are never freed, so this is also the lowest row that has
// never held a thread; a row whose pthread_create failed stays taken.
std::atomic<int> rowsTaken{0};
std::atomic<bool> fallbackNoticePrinted{false};

struct Start_Record {
    Thread_Entry_Point_Type entry;
    void* argument;
    int row;
};
// One record per row; a row is used once, so its record is never overwritten.
Start_Record startRecords[APOS_MAX_THREADS];

int take_row() {
    int row = rowsTaken.load(std::memory_order_relaxed);
    while (row < APOS_MAX_THREADS &&
           !rowsTaken.compare_exchange_weak(row, row + 1, std::memory_order_relaxed)) {
    }
    return row < APOS_MAX_THREADS ? row : -1;
}

// The new thread enters its own handle, so that Get_My_Thread_ID finds it from its first
// instruction, whether or not the creator has stored the handle yet.
void* start_thread(void* record) {
    const Start_Record* r = static_cast<const Start_Record*>(record);
    threadLookupList[r->row].store(pthread_self(), std::memory_order_release);
    return r->entry(r->argument);
}

void report(int rc, const char* call) {
    if (rc != 0) {
        APOS_Print("ERROR %d - %s\n", rc, call);
    }
}

// Without the right to real-time scheduling (not root, no CAP_SYS_NICE) an explicit
// SCHED_FIFO thread is refused with EPERM; the PD then runs its threads with the creator's
// ordinary scheduling instead of running none at all.
int create_without_realtime(pthread_t* handle, std::uint32_t stackSize, Start_Record* record) {
    if (!fallbackNoticePrinted.exchange(true)) {
        APOS_Print(
            "INFO - %s runs without real-time scheduling: SCHED_FIFO is not permitted, so its "
            "threads "
            "keep their stack sizes but get ordinary scheduling; to grant it, run as root or give "
            "the "
            "program the capability (setcap cap_sys_nice+ep <program>)\n",
            PD_NAME);
    }
    pthread_attr_t attr;
    report(pthread_attr_init(&attr), "pthread_attr_init");
    report(pthread_attr_setstacksize(&attr, stackSize), "pthread_attr_setstacksize");
    report(pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED),
           "pthread_attr_setinheritsched");
    const int rc = pthread_create(handle, &attr, start_thread, record);
    report(rc, "pthread_create");
    report(pthread_attr_destroy(&attr), "pthread_attr_destroy");
    return rc;
}

}  // namespace

int Scale_ThreadPriority(std::uint8_t Thread_Priority, int Sched_Policy) {
    const int priMin = sched_get_priority_min(Sched_Policy);
    const int priMax = sched_get_priority_max(Sched_Policy);
    return priMin + ((priMax - priMin) * static_cast<int>(Thread_Priority)) / 255;
}

void Create_Thread(Thread_Attr_Type* Thread_Attr, Thread_Entry_Point_Type Entry_Point,
                   void* Argument, int* Thread_ID, Create_Thread_Status_Type* /*Status*/) {
    const int row = take_row();
    if (row < 0) {
        return;  // table full: nothing created, nothing printed
    }
    // In place before the thread exists, for callers that pass a shared variable.
    *Thread_ID = row;
    Start_Record* record = &startRecords[row];
    *record = Start_Record{Entry_Point, Argument, row};

    // Each failing step prints its line and the later steps still run.
    pthread_attr_t attr;
    report(pthread_attr_init(&attr), "pthread_attr_init");
    report(pthread_attr_setstacksize(&attr, Thread_Attr->Stack_Size), "pthread_attr_setstacksize");
    report(pthread_attr_setschedpolicy(&attr, SCHED_FIFO), "pthread_attr_setschedpolicy");
    report(pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED),
           "pthread_attr_setinheritsched");
    sched_param param{};
    param.sched_priority = Scale_ThreadPriority(Thread_Attr->Sched_Priority, SCHED_FIFO);
    report(pthread_attr_setschedparam(&attr, &param), "pthread_attr_setschedparam");

    pthread_t handle{};
    int rc = pthread_create(&handle, &attr, start_thread, record);
    report(rc, "pthread_create");
    if (rc == EPERM) {
        rc = create_without_realtime(&handle, Thread_Attr->Stack_Size, record);
    }
    if (rc == 0) {
        threadLookupList[row].store(handle, std::memory_order_release);
    }
    report(pthread_attr_destroy(&attr), "pthread_attr_destroy");
}

void Exit_Thread(int /*Termination_Value*/) {
    pthread_exit(nullptr);
}

void Sleep(Timeout_Type* Timeout, Sleep_Status_Type* Status) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(Timeout->Seconds);
    ts.tv_nsec = static_cast<long>(Timeout->Nanoseconds);
    // Once: an interrupted sleep drops the rest, and an invalid time returns at once.
    nanosleep(&ts, nullptr);
    *Status = Sleep_Call_OK;
}

int Get_My_Thread_ID(void) {
    const pthread_t self = pthread_self();
    for (int row = 0; row < APOS_MAX_THREADS; ++row) {
        const pthread_t h = threadLookupList[row].load(std::memory_order_acquire);
        if (h != 0 && pthread_equal(h, self)) {
            return row;
        }
    }
    APOS_Print("ERROR - APOS failed to Get_My_Thread_ID\n");
    return 0;
}

void Suspend_Self(void) {
    APOS_Not_Implemented();
}
void Raise_Application_Error(int, std::uint8_t*, RAE_Status_Type*) {
    APOS_Not_Implemented();
}
void Log_Error(std::uint8_t*, LE_Status_Type*) {
    APOS_Not_Implemented();
}
void Destroy_Thread(int, Destroy_Thread_Status_Type*) {
    APOS_Not_Implemented();
}
void Ada_Destroy_Thread(int, Destroy_Thread_Status_Type*) {
    APOS_Not_Implemented();
}
void Yield_Thread(void) {
    APOS_Not_Implemented();
}
void Join_Thread(int, int*, Join_Thread_Status_Type*) {
    APOS_Not_Implemented();
}
void Get_Scheduling_Parameters(int, Sched_Policy_Type*, std::uint8_t*,
                               Get_Scheduling_Parameters_Status_Type*) {
    APOS_Not_Implemented();
}
void Set_Scheduling_Parameters(int, Sched_Policy_Type, std::uint8_t,
                               Set_Scheduling_Parameters_Status_Type*) {
    APOS_Not_Implemented();
}
void Set_Scheduling_Priority(int, std::uint8_t, Set_Scheduling_Priority_Status_Type*) {
    APOS_Not_Implemented();
}
int Ada_Get_My_Thread_ID(void) {
    APOS_Not_Implemented();
    return 0;
}
