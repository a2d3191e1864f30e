// APOS counting semaphores over POSIX unnamed semaphores, named by ids 0..499 handed out
// in creation order; and the APOS mutex operations, which only print a line.
#pragma once

#include "apos_types.h"

// Lets threads block on and wake one another through counting semaphores passed around as plain
// int ids, with outcomes written to a Status out-parameter. Create_Semaphore comes first: waiting
// on or posting an id it has not handed out gives Invalid_Semaphore_ID and touches no semaphore.
// Deletion frees no row, so this limit counts creations over the whole process: ids run from 0 to
// 499 and the 501st creation fails.
inline constexpr int APOS_MAX_SEMAPHORES = 500;

enum Queuing_Discipline_Type : int {
    Queuing_Discipline_FIFO = 0,
    Queuing_Discipline_Priority = 1,
};

enum Create_Semaphore_Status_Type : int {
    Create_Semaphore_OK = 0,
    Create_Semaphore_Invalid_Semaphore_Value = 1,
    Create_Semaphore_Invalid_Initial_Value = 2,
    Create_Semaphore_Invalid_Max_Value = 3,
    Create_Semaphore_Invalid_Queuing_Policy = 4,
    Create_Semaphore_Max_Number_Of_Semaphores_Reached = 5,
    Create_Semaphore_Invalid_Param = 6,
};

enum Delete_Semaphore_Status_Type : int {
    Delete_Semaphore_OK = 0,
    Delete_Semaphore_Invalid_Semaphore_ID = 1,
    Delete_Semaphore_Semaphore_Busy = 2,
    Delete_Semaphore_Invalid_Param = 3,
};

// An interrupted wait (EINTR) comes back as Invalid_Timeout, while Timeout_Expired means that the
// deadline passed. A null Timeout gives Invalid_Param, but only once the id has been found valid.
enum Wait_For_Semaphore_Status_Type : int {
    Wait_For_Semaphore_OK = 0,
    Wait_For_Semaphore_Semaphore_Unavailable = 1,
    Wait_For_Semaphore_Invalid_Semaphore_ID = 2,
    Wait_For_Semaphore_Invalid_Timeout = 3,
    Wait_For_Semaphore_Timer_Unavailable = 4,
    Wait_For_Semaphore_Timeout_Expired = 5,
    Wait_For_Semaphore_Invalid_Param = 6,
};

enum Post_Semaphore_Status_Type : int {
    Post_Semaphore_OK = 0,
    Post_Semaphore_Invalid_Semaphore_ID = 1,
    Post_Semaphore_Invalid_Timer = 2,
    Post_Semaphore_Exceeded_Semaphore_Value = 3,
    Post_Semaphore_Invalid_Param = 4,
};

enum Create_Mutex_Status_Type : int {
    Create_Mutex_OK = 0,
    Create_Mutex_Invalid_Queuing_Policy = 1,
    Create_Mutex_Max_Number_Reached = 2,
    Create_Mutex_Invalid_Param = 3,
};

enum Delete_Mutex_Status_Type : int {
    Delete_Mutex_OK = 0,
    Delete_Mutex_Invalid_ID = 1,
    Delete_Mutex_Locked = 2,
    Delete_Mutex_Invalid_Param = 3,
};

enum Lock_Mutex_Status_Type : int {
    Lock_Mutex_OK = 0,
    Lock_Mutex_Unavailable = 1,
    Lock_Mutex_Timeout_Expired = 2,
    Lock_Mutex_Invalid_ID = 3,
    Lock_Mutex_Invalid_Timeout = 4,
    Lock_Mutex_Already_Locked = 5,
    Lock_Mutex_Timer_Unavailable = 6,
    Lock_Mutex_Invalid_Param = 7,
};

enum Unlock_Mutex_Status_Type : int {
    Unlock_Mutex_OK = 0,
    Unlock_Mutex_Invalid_ID = 1,
    Unlock_Mutex_Already_Unlocked = 2,
    Unlock_Mutex_Not_Owner = 3,
    Unlock_Mutex_Invalid_Timer = 4,
    Unlock_Mutex_Invalid_Param = 5,
};

// Max_Value and Queuing_Discipline have no effect, so posts can take the count past Max_Value.
// When the table is full, Semaphore_ID is left unwritten: read it only after Create_Semaphore_OK.
void Create_Semaphore(int Init_Value, int Max_Value, Queuing_Discipline_Type Queuing_Discipline,
                      int* Semaphore_ID, Create_Semaphore_Status_Type* Status);
// Reports Invalid_Semaphore_ID even for an id in use, and leaves that semaphore working.
void Delete_Semaphore(int Semaphore_ID, Delete_Semaphore_Status_Type* Status);
//! \brief Waits on a semaphore; `Timeout` is relative, Infinite_Timeout waits without limit.
void Wait_For_Semaphore(int Semaphore_ID, Time_Type* Timeout,
                        Wait_For_Semaphore_Status_Type* Status);
//! \brief Wait_For_Semaphore with Infinite_Timeout: the one wait of the callers that block
//! until the semaphore is posted.
inline void Wait_For_Semaphore_Forever(int Semaphore_ID, Wait_For_Semaphore_Status_Type* Status) {
    // Both fields must equal Infinite_Timeout to select sem_wait; other values become a wall-clock
    // deadline.
    Time_Type timeout = Infinite_Timeout;
    // A signal handler can still end this wait without a count being taken, so callers check
    // Status for OK before relying on a post.
    Wait_For_Semaphore(Semaphore_ID, &timeout, Status);
}
void Post_Semaphore(int Semaphore_ID, Post_Semaphore_Status_Type* Status);

// The mutex operations write neither Status nor Mutex_ID, so a caller's variables keep their
// earlier values.
void Create_Mutex(Queuing_Discipline_Type Queuing_Discipline, int* Mutex_ID,
                  Create_Mutex_Status_Type* Status);
void Delete_Mutex(int Mutex_ID, Delete_Mutex_Status_Type* Status);
void Lock_Mutex(int Mutex_ID, Time_Type* Timeout, Lock_Mutex_Status_Type* Status);
void Unlock_Mutex(int Mutex_ID, Unlock_Mutex_Status_Type* Status);
