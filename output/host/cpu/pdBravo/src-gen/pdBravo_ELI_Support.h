// ELI send (under the one send lock, fragmented, gated by PD status) and the body of the
// two ELI receive threads.
#pragma once

#include "ECOA.h"

void pdBravo_ELI_Support__Initialise(void);
int pdBravo_ELI_Support__UIDToVC(int uid);
void pdBravo_ELI_Support__SendELIMessage(unsigned char* Message_Buffer, int Num_Bytes);
void pdBravo_ELI_Support__SendPDELIMessage(unsigned char* Message_Buffer, int Num_Bytes,
                                           ECOA__uint32 pdID);
//! \brief Entry of an ELI receive thread; `vcID` points to an int holding its channel.
void* pdBravo_ELI_Support__ReceiveELIMessage(void* vcID);
