// Maps from a PD ID to the virtual channel on which this PD sends to it or receives from it.
#include "pdBravo_VC_IDS.h"

#include <cstdio>

#include "deployment.h"
#include "pdBravo_ecoaLog.h"

namespace {
void log_no_channel(const char* map, ECOA__uint32 pdID) {
    char line[96];
    const int n = std::snprintf(line, sizeof line, "ERROR - failed to %s for PD - %d\n", map,
                                static_cast<int>(pdID));
    logContainerLevelMessage(line, n, LOG_LEVEL_CONTAINER_LEVEL_1);
}
}  // namespace

ECOA__uint32 Get_Send_VC_ID(ECOA__uint32 pdID) {
    switch (pdID) {
        case PF_MANAGER_PD_ID:
            return VC_PF_MANAGER_TX;
        case DBSERVER_PD_ID:
            return VC_DBSERVER_TX;
        default:
            log_no_channel("Get_Send_VC_ID", pdID);
            return 0;
    }
}

ECOA__uint32 Get_Receive_VC_ID(ECOA__uint32 pdID) {
    // The platform manager's receive channel is not in the map: the start-up hands it to
    // its receive thread directly.
    if (pdID == DBSERVER_PD_ID) {
        return VC_DBSERVER_RX;
    }
    log_no_channel("Get_Receive_VC_ID", pdID);
    return 0;
}
