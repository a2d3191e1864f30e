// The internal (ILI) operations of module type modClient of component type Client.
#pragma once

#include <cstddef>

#include "ECOA.h"
#include "copy_alignment.h"

enum Client_modClient_t_ILI_ID : int {
    Client_modClient_t_ILI_INITIALIZE = 0,
    Client_modClient_t_ILI_START = 1,
    Client_modClient_t_ILI_STOP = 2,
    Client_modClient_t_ILI_SHUTDOWN = 3,
    Client_modClient_t_ILI_Tick = 4,
    Client_modClient_t_ILI_Pluck = 5,
};
inline constexpr int Client_modClient_t_ILI_COUNT = 6;

// Parameter block of a Pluck response.  Taken with alloc_copy_aligned, its result's characters
// lie at the place within a cache line of every other copy of them (copy_alignment.h), so
// that copying a long answer into and out of it is never the slow kind.
struct Client_modClient_t_ILI_Pluck_params {
    ECOA__return_status responseStatus;  // 0 response received, 5 time-out
    unsigned char lead[TEXT_PHASE - sizeof(ECOA__return_status) - offsetof(sql__string, data)];
    sql__string data;
};
static_assert(offsetof(Client_modClient_t_ILI_Pluck_params, data.data) == TEXT_PHASE);

extern const char* const Client_modClient_t_ILI_Names_Array[Client_modClient_t_ILI_COUNT];

//! \brief Name of ILI operation `iliID` (0..5) for log lines.
const char* Client_modClient_t_ILI_Get_ILI_Name(ECOA__uint32 iliID);
