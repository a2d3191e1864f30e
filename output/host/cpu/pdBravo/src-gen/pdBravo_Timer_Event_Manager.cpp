// Table of the PD's armed timers on top of the anonymous one-shot APOS timers: each row tags
// an APOS timer with the request it guards.  Removing a row is what decides between a late
// response and a time-out, so every operation holds the table lock for its whole scan.
#include "pdBravo_Timer_Event_Manager.h"

#include "apos.h"
#include "pdBravo_ecoaLog.h"

typedef timerLookupType
    pdBravo_Timer_Event_Manager_Timer_Lookup_List_Type[TIMER_EVENT_MANAGER_TABLE_SIZE];

namespace {

constexpr int FREE_ROW = -1;
constexpr timerLookupType FREE_ROW_CONTENT = {FREE_ROW, REQUEST_TIMEOUT, 0, 0, 0, 0, 0, nullptr, 0};

// Free from process start, not only from Initialise on: zeroed rows would all look in use.
struct Timer_Table {
    pdBravo_Timer_Event_Manager_Timer_Lookup_List_Type rows;
};
constexpr Timer_Table all_rows_free() {
    Timer_Table table{};
    for (timerLookupType& row : table.rows) {
        row = FREE_ROW_CONTENT;
    }
    return table;
}
constinit Timer_Table timerTable = all_rows_free();
pdBravo_Timer_Event_Manager_Timer_Lookup_List_Type& pdBravo_Timer_Event_Manager_Timer_Lookup_List =
    timerTable.rows;
int Timer_Event_Manager_Access_Semaphore = -1;

void lock_table() {
    Time_Type timeout = Infinite_Timeout;
    Wait_For_Semaphore_Status_Type status;
    Wait_For_Semaphore(Timer_Event_Manager_Access_Semaphore, &timeout, &status);
}

void unlock_table() {
    Post_Semaphore_Status_Type status;
    Post_Semaphore(Timer_Event_Manager_Access_Semaphore, &status);
}

void free_row(timerLookupType& row) {
    row = FREE_ROW_CONTENT;
}

bool in_use(const timerLookupType& row) {
    return row.timerID != FREE_ROW;
}

ECOA__return_status delete_status_to_error(Delete_Timer_Status_Type status) {
    switch (status) {
        case Delete_Timer_OK:
            return ECOA__STATUS_OK;
        case Delete_Timer_Still_Running:
            return ECOA__STATUS_REFUSED;
        case Delete_Timer_Invalid_Timer:
            return ECOA__STATUS_INVALID_TIMER;
        case Invalid_Delete_Timer_Param:
            return ECOA__STATUS_INVALID_PARAMETER;
    }
    return ECOA__STATUS_INVALID_PARAMETER;
}

// Disarms and destroys one APOS timer.  The caller holds the table lock.  Destroying the
// kernel timer disarms it as well, so no separate stop (a system call per request) precedes.
void pdBravo_Timer_Event_Manager__Delete_Timer(int aposTimerID, ECOA__return_status* error) {
    Delete_Timer_Status_Type deleteStatus;
    Delete_Timer(aposTimerID, &deleteStatus);
    *error = delete_status_to_error(deleteStatus);
}

// Creates a stopped APOS timer and writes the row that `fill` completes, under the lock; the
// timer is started only after the lock is released, so an expiry always finds its row.  A
// failed creation, or a full table, records nothing and starts nothing: after a failed
// Create_Timer the id it leaves belongs to no new timer, and an unrecorded timer would fire
// for nobody and never be destroyed.
template <typename Fill>
void setup(ECOA__duration time, ECOA__return_status* error, Fill fill) {
    const Time_Type aposTime = {time.seconds, time.nanoseconds};
    bool recorded = false;
    bool refused = false;
    int timerID = FREE_ROW;

    lock_table();
    Create_Timer_Status_Type createStatus;
    Create_Timer(aposTime, &timerID, &createStatus);
    if (createStatus == Create_Timer_OK) {
        for (timerLookupType& row : pdBravo_Timer_Event_Manager_Timer_Lookup_List) {
            if (!in_use(row)) {
                free_row(row);
                row.timerID = timerID;
                row.generation = Get_Timer_Generation(timerID);
                fill(row);
                recorded = true;
                break;
            }
        }
        if (!recorded) {
            ECOA__return_status ignored;
            pdBravo_Timer_Event_Manager__Delete_Timer(timerID, &ignored);
            refused = true;
        }
    }
    unlock_table();

    if (recorded) {
        Start_Timer_Status_Type startStatus;
        Start_Timer(timerID, &startStatus);
        return;
    }
    if (error != nullptr) {
        *error = Timer_Event_Manager_TIMER_NOT_SET_UP;
    }
    if (refused) {
        logContainerLevelLine("ERROR - timer table full - timer not set up\n");
    } else {
        logContainerLevelLine("ERROR - Create_Timer failed - timer not set up\n");
    }
}

}  // namespace

void pdBravo_Timer_Event_Manager__Initialise(void) {
    Create_Semaphore_Status_Type status;
    Create_Semaphore(1, 1, Queuing_Discipline_FIFO, &Timer_Event_Manager_Access_Semaphore, &status);
    if (status != Create_Semaphore_OK) {
        logContainerLevelLine("ERROR - creating Timer_Event_Manager_Access_Semaphore\n");
    }
    for (timerLookupType& row : pdBravo_Timer_Event_Manager_Timer_Lookup_List) {
        free_row(row);
    }
}

void pdBravo_Timer_Event_Manager__Setup_Timer(ECOA__duration time, Timer_Type type,
                                              ECOA__uint32 compInstID, ECOA__uint32 modInstID,
                                              ECOA__uint32 operationID, ECOA__uint32 seqNum,
                                              void* timerArgs, ECOA__return_status* error) {
    setup(time, error, [&](timerLookupType& row) {
        row.timerType = type;
        row.compInstID = compInstID;
        row.modInstID = modInstID;
        row.operationID = operationID;
        row.seqNum = seqNum;
        row.timerArgs = timerArgs;
    });
}

void pdBravo_Timer_Event_Manager__Setup_RequestQoS_Timer(ECOA__duration time, Timer_Type type,
                                                         ECOA__uint32 serviceOpUID,
                                                         ECOA__uint32 seqNum,
                                                         ECOA__return_status* error) {
    setup(time, error, [&](timerLookupType& row) {
        row.timerType = type;
        row.serviceOpUID = serviceOpUID;
        row.seqNum = seqNum;
    });
}

namespace {

// Removes the rows in use that `match` takes, with their APOS timers: the first one, or all
// of them when `all` is set.
template <typename Match>
Timer_Manager_Error_Type delete_rows(const Match& match, bool all) {
    Timer_Manager_Error_Type result = Timer_Manager_Error_Type_FAILED_TO_FIND_TIMER;
    lock_table();
    for (timerLookupType& row : pdBravo_Timer_Event_Manager_Timer_Lookup_List) {
        if (in_use(row) && match(row)) {
            ECOA__return_status ignored;
            pdBravo_Timer_Event_Manager__Delete_Timer(row.timerID, &ignored);
            free_row(row);
            result = Timer_Manager_Error_Type_OK;
            if (!all) {
                break;
            }
        }
    }
    unlock_table();
    return result;
}

}  // namespace

Timer_Manager_Error_Type pdBravo_Timer_Event_Manager__Delete_Timer_ID(Timer_Type type,
                                                                      ECOA__uint32 compInstID,
                                                                      ECOA__uint32 modInstID,
                                                                      ECOA__uint32 operationID,
                                                                      ECOA__uint32 seqNum) {
    // Dynamic trigger timers may share their keys: all of them go.
    return delete_rows(
        [&](const timerLookupType& row) {
            return row.timerType == type && row.compInstID == compInstID &&
                   row.modInstID == modInstID && row.operationID == operationID &&
                   row.seqNum == seqNum;
        },
        type == DYNTRIG_TIMER);
}

Timer_Manager_Error_Type pdBravo_Timer_Event_Manager__Delete_RequestQoS_Timer_ID(
    ECOA__uint32 serviceOpUID, ECOA__uint32 seqNum) {
    return delete_rows(
        [&](const timerLookupType& row) {
            return row.timerType == REQUEST_QOS_TIMEOUT && row.serviceOpUID == serviceOpUID &&
                   row.seqNum == seqNum;
        },
        false);
}

void pdBravo_Timer_Event_Manager__Delete_Timer_ByID(int aposTimerID, ECOA__return_status* error) {
    lock_table();
    pdBravo_Timer_Event_Manager__Delete_Timer(aposTimerID, error);
    for (timerLookupType& row : pdBravo_Timer_Event_Manager_Timer_Lookup_List) {
        if (in_use(row) && row.timerID == aposTimerID) {
            free_row(row);
        }
    }
    unlock_table();
}

namespace {

// The one lookup behind Get_Timer and Get_Expired_Timer; the row stays in the table.
template <typename Match>
Timer_Manager_Error_Type get(Match match, Timer_Type* type, ECOA__uint32* compInstID,
                             ECOA__uint32* modInstID, ECOA__uint32* operationID,
                             ECOA__uint32* serviceOpUID, ECOA__uint32* seqNum, void** timerArgs) {
    Timer_Manager_Error_Type result = Timer_Manager_Error_Type_FAILED_TO_FIND_TIMER;
    lock_table();
    for (const timerLookupType& row : pdBravo_Timer_Event_Manager_Timer_Lookup_List) {
        if (in_use(row) && match(row)) {
            *type = row.timerType;
            *compInstID = row.compInstID;
            *modInstID = row.modInstID;
            *operationID = row.operationID;
            *serviceOpUID = row.serviceOpUID;
            *seqNum = row.seqNum;
            *timerArgs = row.timerArgs;
            result = Timer_Manager_Error_Type_OK;
            break;
        }
    }
    unlock_table();
    return result;
}

}  // namespace

Timer_Manager_Error_Type pdBravo_Timer_Event_Manager__Get_Timer(
    int timerID, Timer_Type* type, ECOA__uint32* compInstID, ECOA__uint32* modInstID,
    ECOA__uint32* operationID, ECOA__uint32* serviceOpUID, ECOA__uint32* seqNum, void** timerArgs) {
    return get([timerID](const timerLookupType& row) { return row.timerID == timerID; }, type,
               compInstID, modInstID, operationID, serviceOpUID, seqNum, timerArgs);
}

Timer_Manager_Error_Type pdBravo_Timer_Event_Manager__Get_Expired_Timer(
    int timerID, std::uint32_t generation, Timer_Type* type, ECOA__uint32* compInstID,
    ECOA__uint32* modInstID, ECOA__uint32* operationID, ECOA__uint32* serviceOpUID,
    ECOA__uint32* seqNum, void** timerArgs) {
    return get(
        [timerID, generation](const timerLookupType& row) {
            return row.timerID == timerID && row.generation == generation;
        },
        type, compInstID, modInstID, operationID, serviceOpUID, seqNum, timerArgs);
}
