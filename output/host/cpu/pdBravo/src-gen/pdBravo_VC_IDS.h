// Virtual channels of this PD and the maps from a PD ID to its send and receive channel.
#pragma once

#include "ECOA.h"

//! \brief Send channel for a destination PD; 0 (no channel) after an error line otherwise.
ECOA__uint32 Get_Send_VC_ID(ECOA__uint32 pdID);
//! \brief Receive channel for a source PD; 0 (no channel) after an error line otherwise.
ECOA__uint32 Get_Receive_VC_ID(ECOA__uint32 pdID);
