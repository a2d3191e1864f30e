// Maps from a PD ID to the virtual channel on which this PD sends to it or receives from it.
#include "pdBravo_VC_IDS.h"

#include "deployment.h"
#include "pdBravo_ecoaLog.h"

ECOA__uint32 Get_Send_VC_ID(ECOA__uint32 pdID) {
    switch (pdID) {
        case PF_MANAGER_PD_ID:
            return VC_PF_MANAGER_TX;
        case DBSERVER_PD_ID:
            return VC_DBSERVER_TX;
        default:
            logContainerLevelLine("ERROR - failed to Get_Send_VC_ID for PD - %d\n",
                                  static_cast<int>(pdID));
            return 0;
    }
}

ECOA__uint32 Get_Receive_VC_ID(ECOA__uint32 pdID) {
    // The platform manager's receive channel is not in the map: the start-up hands it to
    // its receive thread directly.
    if (pdID == DBSERVER_PD_ID) {
        return VC_DBSERVER_RX;
    }
    logContainerLevelLine("ERROR - failed to Get_Receive_VC_ID for PD - %d\n",
                          static_cast<int>(pdID));
    return 0;
}
