// Table of the PD's armed request timers, each tagged with the request it guards.
#pragma once

#include <cstdint>

#include "ECOA.h"

inline constexpr int TIMER_EVENT_MANAGER_TABLE_SIZE = 100;

enum Timer_Type : ECOA__uint32 {
    REQUEST_TIMEOUT = 0,
    REQUEST_QOS_TIMEOUT = 1,
    DYNTRIG_TIMER = 2,
};

enum Timer_Manager_Error_Type : ECOA__uint32 {
    Timer_Manager_Error_Type_OK = 0,
    Timer_Manager_Error_Type_FAILED_TO_FIND_TIMER = 1,
};

struct timerLookupType {
    int timerID;  // APOS timer id; -1 marks a free row
    Timer_Type timerType;
    ECOA__uint32 compInstID;
    ECOA__uint32 modInstID;
    ECOA__uint32 operationID;
    ECOA__uint32 serviceOpUID;
    ECOA__uint32 seqNum;
    void* timerArgs;
    std::uint32_t generation;  // of the APOS timer when the row was written
};

// Written to `error` by the setup operations only when no timer was set up (creation failed
// or the table is full); on success `error` is left as it was.
inline constexpr ECOA__return_status Timer_Event_Manager_TIMER_NOT_SET_UP =
    ECOA__STATUS_TIMER_NOT_SET_UP;

void pdBravo_Timer_Event_Manager__Initialise(void);
void pdBravo_Timer_Event_Manager__Setup_Timer(ECOA__duration time, Timer_Type type,
                                              ECOA__uint32 compInstID, ECOA__uint32 modInstID,
                                              ECOA__uint32 operationID, ECOA__uint32 seqNum,
                                              void* timerArgs, ECOA__return_status* error);
void pdBravo_Timer_Event_Manager__Setup_RequestQoS_Timer(ECOA__duration time, Timer_Type type,
                                                         ECOA__uint32 serviceOpUID,
                                                         ECOA__uint32 seqNum,
                                                         ECOA__return_status* error);
Timer_Manager_Error_Type pdBravo_Timer_Event_Manager__Delete_Timer_ID(Timer_Type type,
                                                                      ECOA__uint32 compInstID,
                                                                      ECOA__uint32 modInstID,
                                                                      ECOA__uint32 operationID,
                                                                      ECOA__uint32 seqNum);
Timer_Manager_Error_Type pdBravo_Timer_Event_Manager__Delete_RequestQoS_Timer_ID(
    ECOA__uint32 serviceOpUID, ECOA__uint32 seqNum);
void pdBravo_Timer_Event_Manager__Delete_Timer_ByID(int aposTimerID, ECOA__return_status* error);
Timer_Manager_Error_Type pdBravo_Timer_Event_Manager__Get_Timer(
    int timerID, Timer_Type* type, ECOA__uint32* compInstID, ECOA__uint32* modInstID,
    ECOA__uint32* operationID, ECOA__uint32* serviceOpUID, ECOA__uint32* seqNum, void** timerArgs);

//! \brief Get_Timer for an expiry: finds the row only while it still holds the APOS timer of
//! that generation, so a stale expiry of a reused timer id finds nothing.
Timer_Manager_Error_Type pdBravo_Timer_Event_Manager__Get_Expired_Timer(
    int timerID, std::uint32_t generation, Timer_Type* type, ECOA__uint32* compInstID,
    ECOA__uint32* modInstID, ECOA__uint32* operationID, ECOA__uint32* serviceOpUID,
    ECOA__uint32* seqNum, void** timerArgs);
