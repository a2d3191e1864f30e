// Required-service controller of Client2's svc_Pluck: keeps each pending request by its
// sequence number, sends it to dbServer as an ELI service message, and hands an answer to
// the module instance controller when its request is still pending.
#include "Client2/service/req/Client2_svc_Pluck_Controller.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Client2/modClientInst/Client2_modClientInst_Controller.h"
#include "ELI_Message.h"
#include "ELI_Out__serialiser.h"
#include "apos_probes.h"
#include "deployment.h"
#include "pdBravo_ELI_Support.h"
#include "pdBravo_ecoaLog.h"
#include "sql__string_copy.h"

typedef Client_Lookup_Type Client_Lookup_List_Type[Client2_svc_Pluck_CLIENT_LOOKUP_SIZE];

namespace {

Client_Lookup_List_Type Client2_svc_Pluck_clientLookupList;

// The module thread, the receive thread for dbServer and the timer-event handler all scan
// the list; holding this for each whole scan keeps a late answer from freeing a row that
// the time-out path freed and the next request has taken again.
std::mutex clientLookupLock;

constexpr ECOA__uint32 LOGICAL_PLATFORM = 1;

}  // namespace

void Client2_svc_Pluck__Initialise(void) {
    std::lock_guard<std::mutex> lock(clientLookupLock);
    for (Client_Lookup_Type& row : Client2_svc_Pluck_clientLookupList) {
        row.ID = Client2_svc_Pluck_FREE_ROW;
        row.moduleInstanceOpID = 0;
    }
}

void Client2_svc_Pluck__Set_Client_Lookup(ECOA__uint32 ID, ECOA__uint32 moduleInstanceOpID) {
    std::lock_guard<std::mutex> lock(clientLookupLock);
    for (Client_Lookup_Type& row : Client2_svc_Pluck_clientLookupList) {
        if (row.ID == Client2_svc_Pluck_FREE_ROW) {
            row.ID = ID;
            row.moduleInstanceOpID = moduleInstanceOpID;
            return;
        }
    }
    // A full list records nothing: the answer then finds no request and the time-out ends it.
}

void Client2_svc_Pluck__Get_Client_Lookup(ECOA__uint32 ID, ECOA__uint32* moduleInstanceOpID,
                                          ECOA__return_status* status) {
    ECOA__return_status result = ECOA__STATUS_NO_PENDING_REQUEST;
    // An answer carrying the free marker as its number must not take a free row.
    if (ID != Client2_svc_Pluck_FREE_ROW) {
        std::lock_guard<std::mutex> lock(clientLookupLock);
        for (Client_Lookup_Type& row : Client2_svc_Pluck_clientLookupList) {
            if (row.ID == ID) {
                row.ID = Client2_svc_Pluck_FREE_ROW;
                *moduleInstanceOpID = row.moduleInstanceOpID;
                result = ECOA__STATUS_OK;
                break;
            }
        }
    }
    *status = result;
}

void Client2_svc_Pluck__Remove_Client_Lookup(ECOA__uint32 ID) {
    if (ID == Client2_svc_Pluck_FREE_ROW) {
        return;
    }
    std::lock_guard<std::mutex> lock(clientLookupLock);
    for (Client_Lookup_Type& row : Client2_svc_Pluck_clientLookupList) {
        if (row.ID == ID) {
            row.ID = Client2_svc_Pluck_FREE_ROW;
            return;
        }
    }
}

// The caller has recorded the request (Client2_svc_Pluck__Set_Client_Lookup) before it armed
// the request's timer, so both its answer and its time-out find the row.
void Client2_svc_Pluck_Pluck__request_send(Client_Info_Type* moduleClientInfo,
                                           const sql__string* statement) {
    // Room for this statement only (65560 bytes for the longest): 24 bytes and its text.
    unsigned char* buffer =
        static_cast<unsigned char*>(std::malloc(ELI_HEADER_SIZE + used_bytes(*statement)));
    if (buffer == nullptr) {
        // Nothing is sent; the request ends by its time-out.
        logContainerLevelLine("ERROR - malloc failed in Client2_svc_Pluck_Pluck__request_send\n");
        return;
    }
    unsigned char* writePosition = buffer + ELI_HEADER_SIZE;
    serialise_sql__string(*statement, &writePosition);
    const int numBytes = static_cast<int>(writePosition - buffer);

    ELI_write_header(buffer, ELI_DOMAIN_SERVICE_OPERATION, LOGICAL_PLATFORM, PLUCK_OP_UID,
                     static_cast<ECOA__uint32>(numBytes) - ELI_HEADER_SIZE,
                     moduleClientInfo->localSeqNum);

    pdBravo_ELI_Support__SendELIMessage(buffer, numBytes);
    std::free(buffer);
}

void Client2_svc_Pluck_Pluck__response_received(ECOA__uint32 /*uid*/,
                                                ECOA__return_status responseStatus,
                                                ECOA__uint32 seqNum, const sql__string* data) {
    APOS_Probe(Probe_Answer_Received, seqNum);
    ECOA__uint32 moduleInstanceOpID = 0;
    ECOA__return_status status = ECOA__STATUS_NO_PENDING_REQUEST;
    Client2_svc_Pluck__Get_Client_Lookup(seqNum, &moduleInstanceOpID, &status);
    if (status != ECOA__STATUS_OK) {
        logContainerLevelLine(
            "INFO - REQUIRED SERVICE RECEIVED RESPONSE WITH NO OUTSTANDING REQUEST\n");
        return;
    }
    if (moduleInstanceOpID == PLUCK_REQUEST_OP_ID) {
        Client2_modClientInst_Controller__Pluck__response_received(&responseStatus, seqNum, data);
    }
}
