// Module instance controller of Client2/modClientInst: lifecycle, activation queue, bounds,
// the module thread, and the synchronous-response queue of the blocking Pluck request.
#pragma once

#include "ECOA.h"
#include "message_queue.h"
#include "modClient.h"

// One entry of the activation and synchronous-response queues, copied by value.
struct ILI_Message {
    int messageID;  // ILI id
    ECOA__uint32 sourceID;
    ECOA__uint32 sequenceNumber;
    ECOA__boolean8 isActivating;
    void* messageDataPointer;  // heap block of the operation's parameters, or null
};

struct fifoSizeType {
    ECOA__uint32 currentSize;
    ECOA__uint32 maxSize;
};

inline constexpr int Client2_modClientInst_ACTIVATION_QUEUE_LENGTH = 9;
inline constexpr int Client2_modClientInst_SYNC_QUEUE_LENGTH = 1;
// The most Tick entries that may wait in the activation queue.
inline constexpr ECOA__uint32 Client2_modClientInst_TICK_BOUND = 8;

void Client2_modClientInst_Controller__Initialise(void);
//! \brief Entry of the module thread; never returns.
void* Client2_modClientInst_Controller__ProcessQueue(void* unused);
//! \brief 0 when queued, 9 when refused (the data block, if any, is then freed).
ECOA__return_status Client2_modClientInst_Controller__Queue_Message(ILI_Message* iliMessage,
                                                                    ECOA__boolean8 isActivating);
void Client2_modClientInst_Controller__INITIALIZE_received(void);
void Client2_modClientInst_Controller__START_received(void);
void Client2_modClientInst_Controller__Tick__event_received(void);
void Client2_modClientInst_Controller__Pluck__response_received(ECOA__return_status* responseStatus,
                                                                ECOA__uint32 seqNum,
                                                                const sql__string* data);
Message_Queue_ID_Type Client2_modClientInst_Controller__get_SyncQueueID(void);
void Client2_modClientInst_Controller__Update_Lifecycle_State(ECOA__uint32 moduleState);
void Client2_modClientInst_Controller__Get_Lifecycle_State(ECOA__uint32* moduleState);
void Client2_modClientInst_Controller__Reinitialise(void);
//! \brief Entries now waiting in the activation queue.
int Client2_modClientInst_Controller__Waiting_Entries(void);
