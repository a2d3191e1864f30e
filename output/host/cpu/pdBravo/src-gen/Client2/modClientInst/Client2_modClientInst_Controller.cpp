// Module instance controller of Client2/modClientInst: the lifecycle state, the activation
// queue with its per-operation bounds and wake discipline, the module thread that runs the
// module's entry points one at a time, discard mode after a fatal error, and the
// synchronous-response queue on which a Pluck response or its time-out reaches the module.
#include "Client2/modClientInst/Client2_modClientInst_Controller.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Client/modClient_t/Client_modClient_t_ILI.h"
#include "apos.h"
#include "apos_probes.h"
#include "deployment.h"
#include "ecoaLog.h"
#include "pdBravo_Timer_Event_Manager.h"
#include "pdBravo_ecoaLog.h"
#include "sql__string_copy.h"

typedef fifoSizeType Client2_modClientInst_FIFO_Queue_Size_List_Type[Client_modClient_t_ILI_COUNT];

namespace {

// Read by the Ticker thread when it queues a Tick, written on the module thread.
std::atomic<ECOA__uint32> Client2_modClientInst_moduleState{ECOA_Platform__module_states_type_IDLE};
// Written by the fatal-error path, then by the new module thread.
std::atomic<ECOA__boolean8> Client2_modClientInst_ModuleDead{ECOA__FALSE};
std::atomic<int> Client2_modClientInst_CurrentQueueSize{0};

// The Pluck outcomes delivered to the module, for the service manager's state line: counted
// by the receive thread and the timer-event handler, read by the module thread.
std::atomic<unsigned long long> Client2_modClientInst_Answers{0};
std::atomic<unsigned long long> Client2_modClientInst_Timeouts{0};

modClient__context Client2_modClientInst_context;

// Written once by the start-up thread before any other thread uses them.
Message_Queue_ID_Type Client2_modClientInst__QueueID = nullptr;
Message_Queue_ID_Type Client2_modClientInst__SyncQueueID = nullptr;
int Client2_modClientInst_FIFOSizeListSemaphore = -1;
int Client2_modClientInst_ActivatingQueueCountingSemaphore = -1;

// currentSize is changed under the FIFO-size lock but read without it by isQueueFull, so
// every access goes through an atomic view; maxSize is fixed at initialisation.
Client2_modClientInst_FIFO_Queue_Size_List_Type Client2_modClientInst_FIFOSizeList;

std::atomic_ref<ECOA__uint32> current_size(int id) {
    return std::atomic_ref<ECOA__uint32>(Client2_modClientInst_FIFOSizeList[id].currentSize);
}

constexpr int ILI_MESSAGE_LENGTH = static_cast<int>(sizeof(ILI_Message));

bool valid_ili(int id) {
    return id >= 0 && id < Client_modClient_t_ILI_COUNT;
}

bool is_lifecycle(int id) {
    return id >= Client_modClient_t_ILI_INITIALIZE && id <= Client_modClient_t_ILI_SHUTDOWN;
}

void post(int semaphore) {
    Post_Semaphore_Status_Type status;
    Post_Semaphore(semaphore, &status);
}

void Client2_modClientInst_Controller__Increment_FIFO(int ID) {
    if (!valid_ili(ID)) {
        return;
    }
    Wait_For_Semaphore_Status_Type waited;
    Wait_For_Semaphore_Forever(Client2_modClientInst_FIFOSizeListSemaphore, &waited);
    current_size(ID).fetch_add(1);
    post(Client2_modClientInst_FIFOSizeListSemaphore);
}

void Client2_modClientInst_Controller__Decrement_FIFO(int ID) {
    if (!valid_ili(ID)) {
        return;
    }
    Wait_For_Semaphore_Status_Type waited;
    Wait_For_Semaphore_Forever(Client2_modClientInst_FIFOSizeListSemaphore, &waited);
    current_size(ID).fetch_sub(1);
    post(Client2_modClientInst_FIFOSizeListSemaphore);
}

ECOA__boolean8 Client2_modClientInst_Controller_isQueueFull(ECOA__uint32 iliID) {
    if (iliID >= static_cast<ECOA__uint32>(Client_modClient_t_ILI_COUNT)) {
        return ECOA__TRUE;
    }
    const int id = static_cast<int>(iliID);
    return current_size(id).load() >= Client2_modClientInst_FIFOSizeList[id].maxSize ? ECOA__TRUE
                                                                                     : ECOA__FALSE;
}

bool in_discard_mode() {
    return Client2_modClientInst_ModuleDead.load() != ECOA__FALSE;
}

// The entries queued before a fatal error are taken without effect; the one after them
// ends discard mode and is handled as usual.
void count_down_discards() {
    if (!in_discard_mode()) {
        return;
    }
    if (Client2_modClientInst_CurrentQueueSize.load() == 0) {
        Client2_modClientInst_ModuleDead.store(ECOA__FALSE);
    } else {
        Client2_modClientInst_CurrentQueueSize.fetch_sub(1);
    }
}

// A Tick has been released and handled: the PD's real-time work goes on, so the service
// manager's watchdog gets its sign of life from here, the module thread, and from nowhere
// else.  The state line says how the requests end.
void report_alive() {
    if (!Service_Report_Due()) {
        return;
    }
    static unsigned long long answersBefore = 0;  // the module thread's only
    const unsigned long long answers = Client2_modClientInst_Answers.load();
    char state[160];
    std::snprintf(state, sizeof state, "running: %llu answers, %llu time-outs%s", answers,
                  Client2_modClientInst_Timeouts.load(),
                  answers == answersBefore ? "; waiting for dbServer's answers" : "");
    answersBefore = answers;
    Report_Service_Status_Type status;
    Report_Service_Alive(state, &status);
}

void carry_out(const ILI_Message& entry) {
    modClient__context* context = &Client2_modClientInst_context;
    const bool discarding = in_discard_mode();
    switch (entry.messageID) {
        case Client_modClient_t_ILI_INITIALIZE:
            if (!discarding) {
                modClient__INITIALIZE__received(context);
                Client2_modClientInst_Controller__Update_Lifecycle_State(
                    ECOA_Platform__module_states_type_READY);
                Client2_modClientInst_Controller__START_received();
            }
            break;
        case Client_modClient_t_ILI_START:
            if (!discarding) {
                modClient__START__received(context);
                Client2_modClientInst_Controller__Update_Lifecycle_State(
                    ECOA_Platform__module_states_type_RUNNING);
            }
            break;
        case Client_modClient_t_ILI_STOP:
            if (!discarding) {
                modClient__STOP__received(context);
                Client2_modClientInst_Controller__Update_Lifecycle_State(
                    ECOA_Platform__module_states_type_READY);
            }
            break;
        case Client_modClient_t_ILI_SHUTDOWN:
            if (!discarding) {
                modClient__SHUTDOWN__received(context);
                Client2_modClientInst_Controller__Update_Lifecycle_State(
                    ECOA_Platform__module_states_type_IDLE);
            }
            break;
        case Client_modClient_t_ILI_Tick:
            // A Tick accepted while RUNNING is dropped if the state has changed since.
            if (Client2_modClientInst_moduleState.load() ==
                ECOA_Platform__module_states_type_RUNNING) {
                modClient__Tick__received(context);
                report_alive();
            }
            APOS_Probe_Tick_Done();
            break;
        default:
            break;
    }
}

void queue_operation(int messageID) {
    ILI_Message entry{messageID, 0, 0, ECOA__FALSE, nullptr};
    Client2_modClientInst_Controller__Queue_Message(&entry, ECOA__TRUE);
}

}  // namespace

void Client2_modClientInst_Controller__Initialise(void) {
    Set_Own_Thread_Name("modClientIns_MQ");

    Create_Message_Queue_Status_Type queueStatus;
    Create_Message_Queue(Client2_modClientInst_ACTIVATION_QUEUE_LENGTH, ILI_MESSAGE_LENGTH,
                         &Client2_modClientInst__QueueID, &queueStatus);
    Create_Message_Queue(Client2_modClientInst_SYNC_QUEUE_LENGTH, ILI_MESSAGE_LENGTH,
                         &Client2_modClientInst__SyncQueueID, &queueStatus);

    for (int id = 0; id < Client_modClient_t_ILI_COUNT; ++id) {
        current_size(id).store(0);
        Client2_modClientInst_FIFOSizeList[id].maxSize = is_lifecycle(id) ? 1 : 0;
    }
    Client2_modClientInst_FIFOSizeList[Client_modClient_t_ILI_Tick].maxSize =
        Client2_modClientInst_TICK_BOUND;

    Create_Semaphore_Status_Type semStatus;
    Create_Semaphore(1, 1, Queuing_Discipline_FIFO, &Client2_modClientInst_FIFOSizeListSemaphore,
                     &semStatus);
    if (semStatus != Create_Semaphore_OK) {
        logContainerLevelLine("ERROR - creating Client2_modClientInst_FIFOSizeListSemaphore\n");
    }
    Create_Semaphore(0, Client2_modClientInst_ACTIVATION_QUEUE_LENGTH, Queuing_Discipline_FIFO,
                     &Client2_modClientInst_ActivatingQueueCountingSemaphore, &semStatus);
    if (semStatus != Create_Semaphore_OK) {
        logContainerLevelLine("ERROR creating Activating Queue Counting Semaphore\n");
    }

    Client2_modClientInst_Controller__INITIALIZE_received();
}

ECOA__return_status Client2_modClientInst_Controller__Queue_Message(ILI_Message* iliMessage,
                                                                    ECOA__boolean8 isActivating) {
    iliMessage->isActivating = isActivating;
    const int id = iliMessage->messageID;

    if (is_lifecycle(id)) {
        // Lifecycle entries bypass the state and the bound.
        Client2_modClientInst_Controller__Increment_FIFO(id);
        Send_Message_Queue_Status_Type sendStatus;
        Send_Message_Queue(Client2_modClientInst__QueueID, iliMessage, ILI_MESSAGE_LENGTH,
                           &sendStatus);
        post(Client2_modClientInst_ActivatingQueueCountingSemaphore);
        return ECOA__STATUS_OK;
    }

    if (!valid_ili(id)) {
        logContainerLevelLine("ERROR - unknown operation %d not queued in Client2 modClientInst\n",
                              id);
    } else if (Client2_modClientInst_moduleState.load() !=
               ECOA_Platform__module_states_type_RUNNING) {
        logContainerLevelLine("%s in Client2 modClientInst not queued as not running\n",
                              Client_modClient_t_ILI_Get_ILI_Name(static_cast<ECOA__uint32>(id)));
    } else if (Client2_modClientInst_Controller_isQueueFull(static_cast<ECOA__uint32>(id)) !=
               ECOA__FALSE) {
        logContainerLevelLine("Queue Full for %s in Client2 modClientInst\n",
                              Client_modClient_t_ILI_Get_ILI_Name(static_cast<ECOA__uint32>(id)));
    } else {
        Client2_modClientInst_Controller__Increment_FIFO(id);
        Send_Message_Queue_Status_Type sendStatus;
        Send_Message_Queue(Client2_modClientInst__QueueID, iliMessage, ILI_MESSAGE_LENGTH,
                           &sendStatus);
        if (isActivating != ECOA__FALSE) {
            post(Client2_modClientInst_ActivatingQueueCountingSemaphore);
        }
        if (sendStatus == Send_Message_Queue_OK) {
            return ECOA__STATUS_OK;
        }
        logContainerLevelLine(
            "ERROR - Failed to queue message in Client2_modClientInst_Controller__Queue_Message\n");
    }

    // A refused entry's block belongs to nobody else.
    if (iliMessage->messageDataPointer != nullptr) {
        std::free(iliMessage->messageDataPointer);
        iliMessage->messageDataPointer = nullptr;
    }
    return ECOA__STATUS_REFUSED;
}

void Client2_modClientInst_Controller__INITIALIZE_received(void) {
    queue_operation(Client_modClient_t_ILI_INITIALIZE);
}

void Client2_modClientInst_Controller__START_received(void) {
    queue_operation(Client_modClient_t_ILI_START);
}

void Client2_modClientInst_Controller__Tick__event_received(void) {
    queue_operation(Client_modClient_t_ILI_Tick);
}

void* Client2_modClientInst_Controller__ProcessQueue(void* /*unused*/) {
    for (;;) {
        ECOA__boolean8 lastActivating = ECOA__FALSE;
        Wait_For_Semaphore_Status_Type waited;
        Wait_For_Semaphore_Forever(Client2_modClientInst_ActivatingQueueCountingSemaphore, &waited);
        // Take entries in queue order up to and including one activating entry.
        while (lastActivating == ECOA__FALSE) {
            ILI_Message queueEntry{-1, 0, 0, ECOA__FALSE, nullptr};
            Receive_Message_Queue_Status_Type status;
            Receive_Message_Queue(Client2_modClientInst__QueueID, &queueEntry, ILI_MESSAGE_LENGTH,
                                  &status);
            if (status != Receive_Message_Queue_OK) {
                // Nothing was taken: nothing is counted down or freed.  The activation that
                // woke us still stands, so the receive is tried again after a pause.
                logContainerLevelLine(
                    "ERROR - receive message failed for activation queue in Client2 "
                    "modClientInst\n");
                Timeout_Type pause = {0, 100000000};
                Sleep_Status_Type sleepStatus;
                Sleep(&pause, &sleepStatus);
                continue;
            }
            lastActivating = queueEntry.isActivating;
            Client2_modClientInst_Controller__Decrement_FIFO(queueEntry.messageID);
            count_down_discards();
            carry_out(queueEntry);
            if (queueEntry.messageDataPointer != nullptr) {
                std::free(queueEntry.messageDataPointer);
            }
        }
    }
}

void Client2_modClientInst_Controller__Pluck__response_received(ECOA__return_status* responseStatus,
                                                                ECOA__uint32 seqNum,
                                                                const sql__string* data) {
    // The single removal of the timer row decides between the response and the time-out.
    if (pdBravo_Timer_Event_Manager__Delete_Timer_ID(REQUEST_TIMEOUT, COMP_INSTANCE_ID,
                                                     MOD_INSTANCE_ID, PLUCK_REQUEST_OP_ID,
                                                     seqNum) != Timer_Manager_Error_Type_OK) {
        // The text is the interface's, bytes and all: the time-out won the race for the row.
        logContainerLevelLine("INFO - GOT RESPONSE AFTER TIMEOUT - RESPONSE DISCARDED!!!\n");
        return;
    }

    if (*responseStatus == ECOA__STATUS_OK) {
        Client2_modClientInst_Answers.fetch_add(1);
    } else if (*responseStatus == ECOA__STATUS_TIMEOUT) {
        Client2_modClientInst_Timeouts.fetch_add(1);
    }

    ILI_Message entry{Client_modClient_t_ILI_Pluck, 0, seqNum, ECOA__FALSE, nullptr};
    // The block ends with the result's last used character: the container reads no further,
    // and an answer of a few bytes then costs no 64 KiB block.
    auto* block = static_cast<Client_modClient_t_ILI_Pluck_params*>(alloc_copy_aligned(
        offsetof(Client_modClient_t_ILI_Pluck_params, data) + used_bytes(*data)));
    if (block == nullptr) {
        // The entry still goes, without a block, so that the waiting request wakes.
        logContainerLevelLine("malloc failed in Client2_modClientInst_Controller\n");
    } else {
        block->responseStatus = *responseStatus;
        copy_used_sql__string(&block->data, *data);
    }
    entry.messageDataPointer = block;

    Send_Message_Queue_Status_Type sendStatus;
    Send_Message_Queue(Client2_modClientInst__SyncQueueID, &entry, ILI_MESSAGE_LENGTH, &sendStatus);
    if (sendStatus != Send_Message_Queue_OK) {
        // Not queued, so the block has no other owner.
        std::free(block);
        logContainerLevelLine(
            "ERROR - Failed to queue response in Client2_modClientInst_Controller\n");
    }
}

Message_Queue_ID_Type Client2_modClientInst_Controller__get_SyncQueueID(void) {
    return Client2_modClientInst__SyncQueueID;
}

void Client2_modClientInst_Controller__Update_Lifecycle_State(ECOA__uint32 moduleState) {
    Client2_modClientInst_moduleState.store(moduleState);
    char instancePath[sizeof MODULE_INSTANCE_PATH];
    std::memcpy(instancePath, MODULE_INSTANCE_PATH, sizeof MODULE_INSTANCE_PATH);
    logModuleStateChange(moduleState, instancePath);
}

void Client2_modClientInst_Controller__Get_Lifecycle_State(ECOA__uint32* moduleState) {
    *moduleState = Client2_modClientInst_moduleState.load();
}

void Client2_modClientInst_Controller__Reinitialise(void) {
    Client2_modClientInst_moduleState.store(ECOA_Platform__module_states_type_IDLE);
    // The count is in place before discard mode shows, for a module thread that is running.
    Client2_modClientInst_CurrentQueueSize.store(Get_Queue_Size(Client2_modClientInst__QueueID));
    Client2_modClientInst_ModuleDead.store(ECOA__TRUE);
}

int Client2_modClientInst_Controller__Waiting_Entries(void) {
    return Get_Queue_Size(Client2_modClientInst__QueueID);
}
