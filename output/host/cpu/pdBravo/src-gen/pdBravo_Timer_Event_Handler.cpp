// The timer-event handler thread: an expired request timer means that the module's
// synchronous Pluck request got no response in time, so the handler answers the waiting
// module itself with status 5 and an empty result, down the path of a real response.
#include "pdBravo_Timer_Event_Handler.h"

#include "Client2/modClientInst/Client2_modClientInst_Controller.h"
#include "Client2/service/req/Client2_svc_Pluck_Controller.h"
#include "apos.h"
#include "apos_probes.h"
#include "deployment.h"
#include "pdBravo_Timer_Event_Manager.h"
#include "pdBravo_ecoaLog.h"

namespace {

// The empty result of every time-out: zero from process start and never written, so no
// time-out clears 64 KiB first; the response path copies only its used part (none).
const sql__string EMPTY_RESULT{};

void handleRequestTimeout(ECOA__uint32 compInstID, ECOA__uint32 modInstID, ECOA__uint32 operationID,
                          ECOA__uint32 seqNum) {
    ECOA__return_status responseStatus = ECOA__STATUS_TIMEOUT;
    if (compInstID != COMP_INSTANCE_ID || modInstID != MOD_INSTANCE_ID ||
        operationID != PLUCK_REQUEST_OP_ID) {
        return;
    }
    Client2_svc_Pluck__Remove_Client_Lookup(seqNum);
    APOS_Probe(Probe_Timeout_Delivery, seqNum);
    // Whichever of this path and the response path removes the timer row is delivered.
    Client2_modClientInst_Controller__Pluck__response_received(&responseStatus, seqNum,
                                                               &EMPTY_RESULT);
}

}  // namespace

void pdBravo_Timer_Event_Handler__Handle_Expiry(std::uint32_t timerID, std::uint32_t generation) {
    Timer_Type type = REQUEST_TIMEOUT;
    ECOA__uint32 compInstID = 0;
    ECOA__uint32 modInstID = 0;
    ECOA__uint32 operationID = 0;
    ECOA__uint32 serviceOpUID = 0;
    ECOA__uint32 seqNum = 0;
    void* timerArgs = nullptr;
    // Matched by id and generation: an expiry queued just before its timer was deleted
    // carries the old generation and never ends the newer request that reuses the id.
    if (pdBravo_Timer_Event_Manager__Get_Expired_Timer(
            static_cast<int>(timerID), generation, &type, &compInstID, &modInstID, &operationID,
            &serviceOpUID, &seqNum, &timerArgs) != Timer_Manager_Error_Type_OK) {
        logContainerLevelLine(
            "INFO - CAUGHT TIMER EXPIRED BUT RESPONSE ALREADY RECEIVED - timerID %d\n",
            static_cast<int>(timerID));
        return;
    }
    if (type == REQUEST_TIMEOUT) {
        handleRequestTimeout(compInstID, modInstID, operationID, seqNum);
    }
    // Quality-of-service and dynamic trigger timers are armed by nobody here.
}

void* pdBravo_Timer_Event_Handler__Event_Handler(void* /*unused*/) {
    for (;;) {
        Event_Type event = Event_Timer;
        std::uint32_t timerID = 0;
        std::uint32_t generation = 0;
        WFE_Status_Type status = Wait_For_Event_OK;
        Wait_For_Timer_Event(&event, &timerID, &generation, &status);
        if (status != Wait_For_Event_OK) {
            logContainerLevelLine("Wait_For_Event failed - status = %d\n",
                                  static_cast<int>(status));
            continue;
        }
        pdBravo_Timer_Event_Handler__Handle_Expiry(timerID, generation);
    }
}
