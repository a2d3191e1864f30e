// The internal (ILI) operations of module type modClient of component type Client.
#pragma once

#include "ECOA.h"

enum Client_modClient_t_ILI_ID : int {
    Client_modClient_t_ILI_INITIALIZE = 0,
    Client_modClient_t_ILI_START = 1,
    Client_modClient_t_ILI_STOP = 2,
    Client_modClient_t_ILI_SHUTDOWN = 3,
    Client_modClient_t_ILI_Tick = 4,
    Client_modClient_t_ILI_Pluck = 5,
};
inline constexpr int Client_modClient_t_ILI_COUNT = 6;

// Parameter block of a Pluck response: 65544 bytes.
struct Client_modClient_t_ILI_Pluck_params {
    ECOA__return_status responseStatus;  // 0 response received, 5 time-out
    sql__string data;
};
static_assert(sizeof(Client_modClient_t_ILI_Pluck_params) == 65544);

extern const char* const Client_modClient_t_ILI_Names_Array[Client_modClient_t_ILI_COUNT];

//! \brief Name of ILI operation `iliID` (0..5) for log lines.
const char* Client_modClient_t_ILI_Get_ILI_Name(ECOA__uint32 iliID);
