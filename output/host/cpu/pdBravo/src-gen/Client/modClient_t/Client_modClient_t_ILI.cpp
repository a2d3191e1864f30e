// Names of the internal (ILI) operations of module type modClient, for log lines.
#include "Client/modClient_t/Client_modClient_t_ILI.h"

const char* const Client_modClient_t_ILI_Names_Array[Client_modClient_t_ILI_COUNT] = {
    "Initialize", "Start", "Stop", "Shutdown", "Tick", "Pluck",
};

const char* Client_modClient_t_ILI_Get_ILI_Name(ECOA__uint32 iliID) {
    // An id outside the table gets a placeholder rather than a read past it.
    if (iliID >= static_cast<ECOA__uint32>(Client_modClient_t_ILI_COUNT)) {
        return "UNKNOWN";
    }
    return Client_modClient_t_ILI_Names_Array[iliID];
}
