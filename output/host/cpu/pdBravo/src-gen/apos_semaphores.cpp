// APOS counting semaphores over POSIX unnamed semaphores: ids are rows of a fixed table,
// handed out in creation order and never reused.  The mutex operations only print a line.
#include "apos_semaphores.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "apos_output.h"

namespace {

sem_t mutexes[APOS_MAX_SEMAPHORES];
// Rows below mutindex are initialised.  It is published with release order after sem_init,
// so a waiter on another thread that sees an id as valid also sees its semaphore.
std::atomic<int> mutindex{0};
// Creations are meant to come from one thread; the lock keeps overlapping ones apart.
std::mutex createLock;

bool valid_id(int id) {
    return id >= 0 && id < mutindex.load(std::memory_order_acquire);
}

bool is_infinite(const Time_Type& t) {
    return t.Seconds == Infinite_Timeout.Seconds && t.Nanoseconds == Infinite_Timeout.Nanoseconds;
}

// sem_timedwait measures an absolute CLOCK_REALTIME deadline: now + the relative timeout,
// with every whole second that the nanoseconds carry folded into the seconds.
timespec deadline_after(const Time_Type& t) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    timespec d{};
    d.tv_sec = now.tv_sec + static_cast<time_t>(t.Seconds);
    long nsec = now.tv_nsec + static_cast<long>(t.Nanoseconds);
    while (nsec > 999999999L) {
        nsec -= 1000000000L;
        d.tv_sec += 1;
    }
    d.tv_nsec = nsec;
    return d;
}

Wait_For_Semaphore_Status_Type wait_status_for(int err) {
    switch (err) {
        case EINTR:
            return Wait_For_Semaphore_Invalid_Timeout;
        case EINVAL:
            return Wait_For_Semaphore_Invalid_Param;
        case ETIMEDOUT:
            return Wait_For_Semaphore_Timeout_Expired;
        default:
            return Wait_For_Semaphore_Invalid_Semaphore_ID;
    }
}

}  // namespace

void Create_Semaphore(int Init_Value, int /*Max_Value*/,
                      Queuing_Discipline_Type /*Queuing_Discipline*/, int* Semaphore_ID,
                      Create_Semaphore_Status_Type* Status) {
    std::lock_guard<std::mutex> lock(createLock);
    const int id = mutindex.load(std::memory_order_relaxed);
    if (id >= APOS_MAX_SEMAPHORES) {
        *Status = Create_Semaphore_Max_Number_Of_Semaphores_Reached;
        return;
    }
    // The maximum is not enforced: the count is bounded only by the platform's limit.
    if (sem_init(&mutexes[id], 0, static_cast<unsigned>(Init_Value)) != 0) {
        APOS_Print("ERROR %d - sem_init\n", errno);
    }
    *Semaphore_ID = id;
    mutindex.store(id + 1, std::memory_order_release);
    *Status = Create_Semaphore_OK;
}

void Delete_Semaphore(int /*Semaphore_ID*/, Delete_Semaphore_Status_Type* Status) {
    // Semaphores live to the end of the process; the message queue relies on this outcome.
    *Status = Delete_Semaphore_Invalid_Semaphore_ID;
}

void Wait_For_Semaphore(int Semaphore_ID, Time_Type* Timeout,
                        Wait_For_Semaphore_Status_Type* Status) {
    if (!valid_id(Semaphore_ID)) {
        *Status = Wait_For_Semaphore_Invalid_Semaphore_ID;
        return;
    }
    if (Timeout == nullptr) {
        *Status = Wait_For_Semaphore_Invalid_Param;
        return;
    }
    sem_t* sem = &mutexes[Semaphore_ID];

    int rc;
    const char* call;
    if (is_infinite(*Timeout)) {
        call = "sem_wait";
        rc = sem_wait(sem);
    } else {
        call = "sem_timedwait";
        const timespec deadline = deadline_after(*Timeout);
        rc = sem_timedwait(sem, &deadline);
    }
    if (rc == 0) {
        *Status = Wait_For_Semaphore_OK;
        return;
    }
    // An interrupted wait is not resumed.
    const int err = errno;
    APOS_Print("ERROR %d - %s\n", err, call);
    *Status = wait_status_for(err);
}

void Post_Semaphore(int Semaphore_ID, Post_Semaphore_Status_Type* Status) {
    if (!valid_id(Semaphore_ID)) {
        *Status = Post_Semaphore_Invalid_Semaphore_ID;
        return;
    }
    if (sem_post(&mutexes[Semaphore_ID]) != 0) {
        APOS_Print("ERROR %d - sem_post\n", errno);
    }
    *Status = Post_Semaphore_OK;
}

void Create_Mutex(Queuing_Discipline_Type, int*, Create_Mutex_Status_Type*) {
    APOS_Not_Implemented();
}
void Delete_Mutex(int, Delete_Mutex_Status_Type*) {
    APOS_Not_Implemented();
}
void Lock_Mutex(int, Time_Type*, Lock_Mutex_Status_Type*) {
    APOS_Not_Implemented();
}
void Unlock_Mutex(int, Unlock_Mutex_Status_Type*) {
    APOS_Not_Implemented();
}
