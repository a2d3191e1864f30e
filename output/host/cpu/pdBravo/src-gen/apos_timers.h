// APOS one-shot timers (POSIX timers on CLOCK_REALTIME raising SIGRTMIN), ids 0..99, and
// the event path: a signal thread turns expiries into events for Wait_For_Event.
#pragma once

#include <cstdint>

#include "apos_types.h"

inline constexpr int APOS_MAX_TIMERS = 100;

// The signal thread runs above every thread of the PD, on a small stack of its own.
inline constexpr std::uint8_t SIGNAL_THREAD_PRIORITY = 240;
inline constexpr std::uint32_t SIGNAL_THREAD_STACK_SIZE = 200000;

enum Event_Type : int {
    Event_Timer = 0,
    Event_Thread_Self_Exit = 1,
    Event_Thread_Destroyed = 2,
};

enum WFE_Status_Type : int {
    Wait_For_Event_OK = 0,
    Wait_For_Event_Failed = 1,
    Wait_For_Event_Invalid_Param = 2,
};

enum Create_Timer_Status_Type : int {
    Create_Timer_OK = 0,
    Create_Timer_Invalid_Time = 1,
    Create_Timer_Resource_Not_Available = 2,
    Invalid_Create_Timer_Param = 3,
};

enum Start_Timer_Status_Type : int {
    Start_Timer_OK = 0,
    Start_Timer_Already_Running = 1,
    Start_Timer_Invalid_Timer = 2,
    Start_Timer_Failed = 3,
    Invalid_Start_Timer_Param = 4,
};

enum Stop_Timer_Status_Type : int {
    Stop_Timer_OK = 0,
    Stop_Timer_Already_Stopped = 1,
    Stop_Timer_Invalid_Timer = 2,
    Stop_Timer_Failed = 3,
    Invalid_Stop_Timer_Param = 4,
};

enum Delete_Timer_Status_Type : int {
    Delete_Timer_OK = 0,
    Delete_Timer_Still_Running = 1,
    Delete_Timer_Invalid_Timer = 2,
    Invalid_Delete_Timer_Param = 3,
};

//! \brief Creates the event queue, blocks SIGRTMIN and starts the signal thread (id 0).
//! Must run before any other thread exists.
void setup_signal_handler(void);
//! \brief Entry of the signal thread; never returns.
void* Timer_Sig_Handler(void* unused);

//! \brief Blocks until a timer has expired; gives Event_Timer and the APOS timer id.
void Wait_For_Event(Event_Type* Event, std::uint32_t* Event_Info, WFE_Status_Type* Status);

// Every expiry carries the generation of its timer: a row's generation changes with each
// Create_Timer in it, so an expiry of a deleted timer is never taken for one of the newer
// timer that reuses its id.
//! \brief As Wait_For_Event, also giving the generation of the timer that expired.
void Wait_For_Timer_Event(Event_Type* Event, std::uint32_t* Timer_ID, std::uint32_t* Generation,
                          WFE_Status_Type* Status);
//! \brief Generation of the timer now in row Timer_ID (0 for an id outside 0..99).
std::uint32_t Get_Timer_Generation(int Timer_ID);

void Create_Timer(Time_Type Time, int* Timer_ID, Create_Timer_Status_Type* Status);
void Start_Timer(int Timer_ID, Start_Timer_Status_Type* Status);
void Stop_Timer(int Timer_ID, Stop_Timer_Status_Type* Status);
void Delete_Timer(int Timer_ID, Delete_Timer_Status_Type* Status);
void Create_Absolute_Local_Timer(Time_Type Time, int* Timer_ID, Create_Timer_Status_Type* Status);
