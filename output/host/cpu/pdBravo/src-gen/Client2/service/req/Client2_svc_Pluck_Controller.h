// Required-service controller of Client2's svc_Pluck: pending requests, the ELI request
// and the hand-over of responses to the module instance controller.
#pragma once

#include "Client/modClient_container.h"
#include "ECOA.h"

struct Client_Lookup_Type {
    ECOA__uint32 ID;  // local sequence number; 0xFFFFFFFF marks a free row
    ECOA__uint32 moduleInstanceOpID;
};
inline constexpr int Client2_svc_Pluck_CLIENT_LOOKUP_SIZE = 10;
inline constexpr ECOA__uint32 Client2_svc_Pluck_FREE_ROW = 0xFFFFFFFF;

void Client2_svc_Pluck__Initialise(void);
//! \brief Sends the request to dbServer; the caller has recorded it with
//! Client2_svc_Pluck__Set_Client_Lookup before arming its timer.
void Client2_svc_Pluck_Pluck__request_send(Client_Info_Type* moduleClientInfo,
                                           const sql__string* statement);
void Client2_svc_Pluck_Pluck__response_received(ECOA__uint32 uid,
                                                ECOA__return_status responseStatus,
                                                ECOA__uint32 seqNum, const sql__string* data);
void Client2_svc_Pluck__Set_Client_Lookup(ECOA__uint32 ID, ECOA__uint32 moduleInstanceOpID);
void Client2_svc_Pluck__Get_Client_Lookup(ECOA__uint32 ID, ECOA__uint32* moduleInstanceOpID,
                                          ECOA__return_status* status);
void Client2_svc_Pluck__Remove_Client_Lookup(ECOA__uint32 ID);
