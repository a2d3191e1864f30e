// APOS threads over POSIX threads: every thread SCHED_FIFO with explicit scheduling, named
// by the row of a 100-row table that only grows; the own name and priority; relative sleep;
// the printing operations.
#include "apos_threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "apos_output.h"
#include "deployment.h"

namespace {

// Rows may be read on any thread while another thread creates one (the module's fatal-error
// path), hence atomics.  Zero marks a row without a thread.
std::atomic<pthread_t> threadLookupList[APOS_MAX_THREADS];
// Threads are never joined, so they are created detached and give back their stacks when
// they end; the handle of an ended thread may then be handed to a new thread, so each thread
// finds its id in its own record rather than by its handle.
thread_local int myRow = -1;
// Rows handed out so far.  Rows are never freed, so this is also the lowest row that has
// never held a thread; a row whose pthread_create failed stays taken.
std::atomic<int> rowsTaken{0};
// Rows whose thread exists and has not ended: only those may be re-scheduled.  Set by the
// creator before the thread can run, so that a thread that ends at once is never left marked.
std::atomic<bool> rowRunning[APOS_MAX_THREADS];

// Once one time-critical thread could not have real-time scheduling, none of the PD's has
// it: a thread left on ordinary scheduling below real-time threads that it serves (the timer
// signal thread, created first at the highest priority) would be starved by them.
std::atomic<bool> realtimeRefused{false};
std::mutex fallbackLock;  // guards the fallback and the threads that raised themselves
constexpr int MAX_RAISED = 8;
pthread_t raisedThreads[MAX_RAISED];
int raisedCount = 0;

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

// The new thread knows its id from its first instruction, whether or not the creator has
// stored the handle yet.
void* start_thread(void* record) {
    const Start_Record* r = static_cast<const Start_Record*>(record);
    myRow = r->row;
    threadLookupList[r->row].store(pthread_self(), std::memory_order_release);
    void* result = r->entry(r->argument);
    rowRunning[r->row].store(false, std::memory_order_release);
    return result;
}

void report(int rc, const char* call) {
    if (rc != 0) {
        APOS_Print("ERROR %d - %s\n", rc, call);
    }
}

// Each failing step prints its line and the later steps still run.  `realtime` false gives
// the creator's (inherited) scheduling.
void init_attributes(pthread_attr_t* attr, std::uint32_t stackSize, bool realtime, int priority) {
    report(pthread_attr_init(attr), "pthread_attr_init");
    report(pthread_attr_setstacksize(attr, stackSize), "pthread_attr_setstacksize");
    if (realtime) {
        report(pthread_attr_setschedpolicy(attr, SCHED_FIFO), "pthread_attr_setschedpolicy");
        report(pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED),
               "pthread_attr_setinheritsched");
        sched_param param{};
        param.sched_priority = priority;
        report(pthread_attr_setschedparam(attr, &param), "pthread_attr_setschedparam");
    }
    report(pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED),
           "pthread_attr_setdetachstate");
}

int create(pthread_t* handle, std::uint32_t stackSize, bool realtime, int priority,
           Start_Record* record) {
    pthread_attr_t attr;
    init_attributes(&attr, stackSize, realtime, priority);
    const int rc = pthread_create(handle, &attr, start_thread, record);
    report(rc, "pthread_create");
    report(pthread_attr_destroy(&attr), "pthread_attr_destroy");
    return rc;
}

void demote(pthread_t thread) {
    sched_param ordinary{};
    pthread_setschedparam(thread, SCHED_OTHER, &ordinary);
}

// Without the right to real-time scheduling (not root, no CAP_SYS_NICE), or where the
// real-time limit is below some of the PD's priorities, a SCHED_FIFO request is refused with
// EPERM.  From the first refusal on, the PD runs all its threads with ordinary scheduling
// instead of running some of them, or none at all: those that already have real-time
// scheduling are put back to ordinary scheduling, and later ones are created so.
void fall_back_to_ordinary_scheduling() {
    std::lock_guard<std::mutex> lock(fallbackLock);
    if (realtimeRefused.exchange(true)) {
        return;
    }
    APOS_Print(
        "INFO - %s runs without real-time scheduling: SCHED_FIFO is not permitted, "
        "so its threads keep their stack sizes but get ordinary scheduling; to grant "
        "it, run as root or give the program the capability "
        "(setcap cap_sys_nice+ep <program>)\n",
        PD_NAME);
    const int rows = rowsTaken.load(std::memory_order_relaxed);
    for (int row = 0; row < rows && row < APOS_MAX_THREADS; ++row) {
        // A thread that has ended gave its handle back: it is not touched.  (The only thread
        // that ends, a failing module thread, makes its successor before it ends.)
        if (rowRunning[row].load(std::memory_order_acquire) &&
            threadLookupList[row].load(std::memory_order_acquire) != pthread_t{}) {
            demote(threadLookupList[row].load(std::memory_order_acquire));
        }
    }
    for (int i = 0; i < raisedCount; ++i) {
        demote(raisedThreads[i]);
    }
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
    rowRunning[row].store(true, std::memory_order_release);

    pthread_t handle{};
    const int priority = Scale_ThreadPriority(Thread_Attr->Sched_Priority, SCHED_FIFO);
    bool realtime = !realtimeRefused.load();
    int rc = 0;
    if (realtime) {
        rc = create(&handle, Thread_Attr->Stack_Size, true, priority, record);
        if (rc == EPERM) {
            fall_back_to_ordinary_scheduling();
            realtime = false;
        }
    }
    if (!realtime) {
        rc = create(&handle, Thread_Attr->Stack_Size, false, 0, record);
    }
    if (rc == 0) {
        threadLookupList[row].store(handle, std::memory_order_release);
    } else {
        rowRunning[row].store(false, std::memory_order_release);
    }
}

int Raise_Own_Priority(std::uint8_t Thread_Priority) {
    sched_param param{};
    param.sched_priority = Scale_ThreadPriority(Thread_Priority, SCHED_FIFO);
    int rc = 0;
    {
        // Under the fallback's lock, so that a fallback either sees this thread raised and
        // puts it back, or has happened before and this thread stays as it is.
        std::lock_guard<std::mutex> lock(fallbackLock);
        if (realtimeRefused.load()) {
            return 0;  // the PD runs on ordinary scheduling, as its notice said
        }
        rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        if (rc == 0 && raisedCount < MAX_RAISED) {
            raisedThreads[raisedCount++] = pthread_self();
        }
    }
    if (rc == EPERM) {
        fall_back_to_ordinary_scheduling();
    }
    return rc;
}

void Set_Own_Thread_Name(const char* Name) {
    // PR_SET_NAME cuts the name to its first 15 characters where pthread_setname_np would
    // refuse a longer one.
    prctl(PR_SET_NAME, Name, 0, 0, 0);
}

void Exit_Thread(int /*Termination_Value*/) {
    if (myRow >= 0) {
        rowRunning[myRow].store(false, std::memory_order_release);
    }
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
    if (myRow >= 0) {
        return myRow;
    }
    // Not created through Create_Thread: the main thread always takes this path.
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
