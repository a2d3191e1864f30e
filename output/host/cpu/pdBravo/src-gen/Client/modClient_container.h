// The container interface offered to module type modClient: the synchronous Pluck request,
// the property "Id", time services, log calls and error calls.
#pragma once

#include "ECOA.h"
#include "modClient.h"

// The description of one pending request, read by the required-service controller.
typedef ECOA__uint32 Client_Type;
struct Client_Info_Type {
    Client_Type type;
    ECOA__uint32 ID;  // module-side operation ID
    ECOA__uint32 serviceUID;
    ECOA__uint32 localSeqNum;
    ECOA__uint32 globalSeqNum;
};

//! \brief Sends `statement` to dbServer and blocks until its result or the 10 ms time-out:
//! 0 with the result in *data, or 5 with the empty text.
ECOA__return_status modClient_container__Pluck__request_sync(modClient__context* context,
                                                             const sql__string* statement,
                                                             sql__string* data);
void modClient_container__get_Id_value(modClient__context* context, ECOA__int32* value);

void modClient_container__get_relative_local_time(modClient__context* context,
                                                  ECOA__hr_time* relative_local_time);
ECOA__return_status modClient_container__get_UTC_time(modClient__context* context,
                                                      ECOA__global_time* utc_time);
ECOA__return_status modClient_container__get_absolute_system_time(
    modClient__context* context, ECOA__global_time* absolute_system_time);
void modClient_container__get_relative_local_time_resolution(
    modClient__context* context, ECOA__duration* relative_local_time_resolution);
void modClient_container__get_UTC_time_resolution(modClient__context* context,
                                                  ECOA__duration* utc_time_resolution);
void modClient_container__get_absolute_system_time_resolution(
    modClient__context* context, ECOA__duration* absolute_system_time_resolution);

void modClient_container__log_trace(modClient__context* context, ECOA__log log);
void modClient_container__log_debug(modClient__context* context, ECOA__log log);
void modClient_container__log_info(modClient__context* context, ECOA__log log);
void modClient_container__log_warning(modClient__context* context, ECOA__log log);
void modClient_container__raise_error(modClient__context* context, ECOA__log log);
//! \brief Logs at FATAL, moves the instance to IDLE, starts a new module thread and ends the
//! calling one.
[[noreturn]] void modClient_container__raise_fatal_error(modClient__context* context,
                                                         ECOA__log log);
