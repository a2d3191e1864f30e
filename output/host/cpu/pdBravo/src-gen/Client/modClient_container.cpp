// The container interface offered to module type modClient: the blocking Pluck request
// over the asynchronous request, response and time-out paths, the property "Id", the time
// services, and the module's log and error calls.
#include "Client/modClient_container.h"

#include <cstdlib>
#include <cstring>

#include "Client/modClient_t/Client_modClient_t_ILI.h"
#include "Client2/Client2_Manager.h"
#include "Client2/modClientInst/Client2_modClientInst_Controller.h"
#include "Client2/service/req/Client2_svc_Pluck_Controller.h"
#include "Defaulter.h"
#include "ECOA_time_utils.h"
#include "ELI_ECOA__deserialiser.h"
#include "apos.h"
#include "apos_probes.h"
#include "deployment.h"
#include "ecoaLog.h"
#include "pdBravo_PD_Controller.h"
#include "pdBravo_Timer_Event_Manager.h"
#include "pdBravo_Timing.h"
#include "pdBravo_ecoaLog.h"
#include "sql__string_copy.h"

namespace {

// The property "Id" of the instance as stored: a serialised big-endian ECOA__int32.
constexpr unsigned char byte_of(ECOA__int32 value, int shift) {
    return static_cast<unsigned char>((static_cast<ECOA__uint32>(value) >> shift) & 0xFFu);
}
constexpr unsigned char modClientInst_Id_property[4] = {
    byte_of(MODULE_PROPERTY_ID, 24), byte_of(MODULE_PROPERTY_ID, 16),
    byte_of(MODULE_PROPERTY_ID, 8), byte_of(MODULE_PROPERTY_ID, 0)};

void module_line(ECOA__log log, logLevel_t level) {
    char nodeName[sizeof NODE_NAME];
    char pdName[sizeof PD_NAME];
    std::memcpy(nodeName, NODE_NAME, sizeof NODE_NAME);
    std::memcpy(pdName, PD_NAME, sizeof PD_NAME);
    logFormattedModuleMessage(log, level, nodeName, pdName);
}

// Blocks until an entry is on the synchronous-response queue; false if the wait failed.
bool modClient_container__wait_for_response(ILI_Message* responseMessage,
                                            Message_Queue_ID_Type syncQueueID) {
    Receive_Message_Queue_Status_Type status;
    Receive_Message_Queue(syncQueueID, responseMessage, static_cast<int>(sizeof(ILI_Message)),
                          &status);
    if (status != Receive_Message_Queue_OK) {
        logContainerLevelLine(
            "ERROR - receive message failed for sync request queue in modClient_container\n");
        return false;
    }
    return true;
}

// Frees what an earlier request whose wait failed left on the one-entry queue, so that the
// answer of the next request finds room.
void discard_stale_responses(Message_Queue_ID_Type syncQueueID) {
    while (Get_Queue_Size(syncQueueID) > 0) {
        ILI_Message stale{-1, 0, 0, ECOA__FALSE, nullptr};
        if (!modClient_container__wait_for_response(&stale, syncQueueID)) {
            return;
        }
        std::free(stale.messageDataPointer);
    }
}

// Waits for the answer or time-out of request `seqNum` and copies it out: the status, or 5
// with the empty text when no block came.
ECOA__return_status take_response(Message_Queue_ID_Type syncQueueID, ECOA__uint32 seqNum,
                                  sql__string* data) {
    for (;;) {
        ILI_Message responseMessage{-1, 0, 0, ECOA__FALSE, nullptr};
        if (!modClient_container__wait_for_response(&responseMessage, syncQueueID)) {
            // Nothing was received: no block to read or free.
            default_sql__string(data);
            return ECOA__STATUS_TIMEOUT;
        }
        auto* block =
            static_cast<Client_modClient_t_ILI_Pluck_params*>(responseMessage.messageDataPointer);
        if (responseMessage.sequenceNumber != seqNum) {
            // Left behind by an earlier request whose wait failed: not this request's answer.
            std::free(block);
            continue;
        }
        if (block == nullptr) {
            // The producer could not allocate the block: the request ends as timed out.
            default_sql__string(data);
            return ECOA__STATUS_TIMEOUT;
        }
        const ECOA__return_status result = block->responseStatus;
        copy_used_sql__string(data, block->data);
        std::free(block);
        return result;
    }
}

}  // namespace

ECOA__return_status modClient_container__Pluck__request_sync(modClient__context* /*context*/,
                                                             const sql__string* statement,
                                                             sql__string* data) {
    APOS_Probe(Probe_Request_Call, 0);
    ECOA__uint32 seqNum = 0;
    pdBravo_PD_Controller__Allocate_Sequence_Number(&seqNum);

    Client_Info_Type clientInfo = {0, PLUCK_REQUEST_OP_ID, 0, seqNum, 0};

    const Message_Queue_ID_Type syncQueueID = Client2_modClientInst_Controller__get_SyncQueueID();
    discard_stale_responses(syncQueueID);

    // Recorded before its timer exists: a time-out that fires at once, while this thread is
    // held before the send, still finds the row and frees it.
    Client2_svc_Pluck__Set_Client_Lookup(clientInfo.localSeqNum, clientInfo.ID);

    // Armed before the request leaves, so a response never comes before its timer exists.
    // Without a timer nothing would ever end the wait: such a request is not sent and ends
    // as timed out.
    ECOA__return_status timerError = ECOA__STATUS_OK;
    pdBravo_Timer_Event_Manager__Setup_Timer(PLUCK_REQUEST_TIMEOUT, REQUEST_TIMEOUT,
                                             COMP_INSTANCE_ID, MOD_INSTANCE_ID, PLUCK_REQUEST_OP_ID,
                                             seqNum, nullptr, &timerError);
    if (timerError != ECOA__STATUS_OK) {
        Client2_svc_Pluck__Remove_Client_Lookup(seqNum);
        default_sql__string(data);
        APOS_Probe(Probe_Request_Return, ECOA__STATUS_TIMEOUT);
        return ECOA__STATUS_TIMEOUT;
    }
    Client2_svc_Pluck_Pluck__request_send(&clientInfo, statement);

    const ECOA__return_status result = take_response(syncQueueID, seqNum, data);
    // The request has ended, by its answer, its time-out or a failed wait: its row goes,
    // whichever path ended it, so that no row outlives its request.
    Client2_svc_Pluck__Remove_Client_Lookup(seqNum);
    APOS_Probe(Probe_Request_Return, result);
    return result;
}

void modClient_container__get_Id_value(modClient__context* /*context*/, ECOA__int32* value) {
    unsigned char property[sizeof modClientInst_Id_property];
    std::memcpy(property, modClientInst_Id_property, sizeof property);
    unsigned char* readPosition = property;
    deserialise_ECOA__int32(&readPosition, value);
}

void modClient_container__get_relative_local_time(modClient__context* /*context*/,
                                                  ECOA__hr_time* relative_local_time) {
    ECOA_get_relative_local_time(relative_local_time);
}

ECOA__return_status modClient_container__get_UTC_time(modClient__context* /*context*/,
                                                      ECOA__global_time* utc_time) {
    return ECOA_get_UTC_time(utc_time);
}

ECOA__return_status modClient_container__get_absolute_system_time(
    modClient__context* /*context*/, ECOA__global_time* absolute_system_time) {
    return ECOA_get_absolute_system_time(absolute_system_time);
}

void modClient_container__get_relative_local_time_resolution(
    modClient__context* /*context*/, ECOA__duration* relative_local_time_resolution) {
    ECOA_get_relative_local_time_resolution(relative_local_time_resolution);
}

void modClient_container__get_UTC_time_resolution(modClient__context* /*context*/,
                                                  ECOA__duration* utc_time_resolution) {
    ECOA_get_UTC_time_resolution(utc_time_resolution);
}

void modClient_container__get_absolute_system_time_resolution(
    modClient__context* /*context*/, ECOA__duration* absolute_system_time_resolution) {
    ECOA_get_absolute_system_time_resolution(absolute_system_time_resolution);
}

void modClient_container__log_trace(modClient__context* /*context*/, ECOA__log log) {
    module_line(log, LOG_LEVEL_TRACE);
}

void modClient_container__log_debug(modClient__context* /*context*/, ECOA__log log) {
    module_line(log, LOG_LEVEL_DEBUG);
}

void modClient_container__log_info(modClient__context* /*context*/, ECOA__log log) {
    module_line(log, LOG_LEVEL_INFO);
}

void modClient_container__log_warning(modClient__context* /*context*/, ECOA__log log) {
    module_line(log, LOG_LEVEL_WARNING);
}

void modClient_container__raise_error(modClient__context* /*context*/, ECOA__log log) {
    module_line(log, LOG_LEVEL_ERROR);
    logContainerLevelLine("FAULT HANDLER NOT FOUND\n");
}

void modClient_container__raise_fatal_error(modClient__context* /*context*/, ECOA__log log) {
    module_line(log, LOG_LEVEL_FATAL);
    Client2_modClientInst_Controller__Update_Lifecycle_State(
        ECOA_Platform__module_states_type_IDLE);
    // Discard mode is on before the new module thread exists.
    Client2_Manager__Raise_Fatal_Error(MOD_INSTANCE_ID);
    logContainerLevelLine("FAULT HANDLER NOT FOUND\n");
    Exit_Thread(0);
}
