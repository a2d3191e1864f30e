// APOS threads over POSIX threads under SCHED_FIFO, named by ids 0..99; the own name and
// priority; relative sleep.
#pragma once

#include <cstdint>

#include "apos_types.h"

inline constexpr int APOS_MAX_THREADS = 100;

enum Sched_Policy_Type : std::int32_t {
    Sched_FIFO = 0,
    Sched_RR = 1,
    Sched_Other = 2,
};

struct Thread_Attr_Struct {
    Sched_Policy_Type Sched_Policy;  // not read: every thread is SCHED_FIFO
    std::uint8_t Sched_Priority;     // APOS priority 0 (lowest) .. 255
    std::uint32_t Stack_Size;        // bytes
};
typedef Thread_Attr_Struct Thread_Attr_Type;

enum Create_Thread_Status_Type : int {
    Create_Thread_Call_OK = 0,
    Create_Thread_Max_Number_Threads_Exceeded = 1,
    Create_Thread_Out_Of_Memory = 2,
    Create_Thread_Invalid_Policy = 3,
    Create_Thread_Invalid_Priority = 4,
    Create_Thread_Invalid_Stack_Size = 5,
    Create_Thread_Invalid_Entry_Point = 6,
    Create_Thread_Invalid_Param = 7,
};

enum Sleep_Status_Type : int {
    Sleep_Call_OK = 0,
    Sleep_Invalid_Timeout = 1,
    Sleep_Failed = 2,
    Sleep_Invalid_Param = 3,
};

enum Join_Thread_Status_Type : int {
    Join_Thread_Call_OK = 0,
    Join_Thread_Invalid_Thread_ID = 1,
    Join_Thread_Already_Joined = 2,
    Join_Thread_Failed = 3,
    Join_Thread_Invalid_Param = 4,
};

enum Destroy_Thread_Status_Type : int {
    Destroy_Thread_Call_OK = 0,
    Destroy_Thread_Invalid_Thread_ID = 1,
    Destroy_Thread_Failed = 2,
    Destroy_Thread_Invalid_Param = 3,
};

enum Get_Scheduling_Parameters_Status_Type : int {
    Get_Scheduling_Parameters_Call_OK = 0,
    Get_Scheduling_Parameters_Invalid_Thread_ID = 1,
    Get_Scheduling_Parameters_Invalid_Param = 2,
};

enum Set_Scheduling_Parameters_Status_Type : int {
    Set_Scheduling_Parameters_Call_OK = 0,
    Set_Scheduling_Parameters_Invalid_Thread_ID = 1,
    Set_Scheduling_Parameters_Invalid_Policy = 2,
    Set_Scheduling_Parameters_Invalid_Priority = 3,
    Set_Scheduling_Parameters_Failed = 4,
    Set_Scheduling_Parameters_Invalid_Param = 5,
};

enum Set_Scheduling_Priority_Status_Type : int {
    Set_Scheduling_Priority_Call_OK = 0,
    Set_Scheduling_Priority_Invalid_Thread_ID = 1,
    Set_Scheduling_Priority_Invalid_Priority = 2,
    Set_Scheduling_Priority_Failed = 3,
    Set_Scheduling_Priority_Invalid_Param = 4,
};

enum RAE_Status_Type : int {
    Raise_Application_Error_OK = 0,
    Raise_Application_Error_Not_Time_Stamped = 1,
    Raise_Application_Error_Overflow = 2,
    Invalid_Raise_Application_Error_Code = 3,
    Invalid_Raise_Application_Error_Param = 4,
};

enum LE_Status_Type : int {
    Log_Error_OK = 0,
    Log_Error_Not_Time_Stamped = 1,
    Log_Error_Overflow = 2,
    Invalid_Log_Error_Param = 3,
};

typedef void* (*Thread_Entry_Point_Type)(void*);

//! \brief POSIX priority for APOS priority `Thread_Priority` under POSIX policy `Sched_Policy`.
int Scale_ThreadPriority(std::uint8_t Thread_Priority, int Sched_Policy);
//! \brief Runs Entry_Point(Argument) on a new SCHED_FIFO thread; the APOS id is written to
//! *Thread_ID before the thread is created.  Where SCHED_FIFO is refused, the PD falls back:
//! this and every thread of the PD get ordinary scheduling, with one notice.
void Create_Thread(Thread_Attr_Type* Thread_Attr, Thread_Entry_Point_Type Entry_Point,
                   void* Argument, int* Thread_ID, Create_Thread_Status_Type* Status);
//! \brief Puts the calling thread (not made by Create_Thread: the main thread) under SCHED_FIFO
//! at APOS priority `Thread_Priority`; returns pthread_setschedparam's result.  Once the PD
//! has fallen back to ordinary scheduling it changes nothing and returns 0; a refusal makes
//! the PD fall back.
int Raise_Own_Priority(std::uint8_t Thread_Priority);
//! \brief Gives the calling thread the name that the operating system shows for it (ps,
//! /proc/<pid>/task/<tid>/comm); a name longer than 15 characters is cut to its first 15.
void Set_Own_Thread_Name(const char* Name);
[[noreturn]] void Exit_Thread(int Termination_Value);
void Sleep(Timeout_Type* Timeout, Sleep_Status_Type* Status);
int Get_My_Thread_ID(void);

void Suspend_Self(void);
void Raise_Application_Error(int Code, std::uint8_t* Log_Entry, RAE_Status_Type* Status);
void Log_Error(std::uint8_t* Log_Entry, LE_Status_Type* Status);
void Destroy_Thread(int Thread_ID, Destroy_Thread_Status_Type* Status);
void Ada_Destroy_Thread(int Thread_ID, Destroy_Thread_Status_Type* Status);
void Yield_Thread(void);
void Join_Thread(int Thread_ID, int* Exit_Value, Join_Thread_Status_Type* Status);
void Get_Scheduling_Parameters(int Thread_ID, Sched_Policy_Type* Policy, std::uint8_t* Priority,
                               Get_Scheduling_Parameters_Status_Type* Status);
void Set_Scheduling_Parameters(int Thread_ID, Sched_Policy_Type Policy, std::uint8_t Priority,
                               Set_Scheduling_Parameters_Status_Type* Status);
void Set_Scheduling_Priority(int Thread_ID, std::uint8_t Priority,
                             Set_Scheduling_Priority_Status_Type* Status);
int Ada_Get_My_Thread_ID(void);
