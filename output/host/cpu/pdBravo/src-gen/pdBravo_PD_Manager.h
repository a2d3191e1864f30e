// Availability of every PD of the deployment (this one included), the PD status exchange
// and the time-out of silent peers.
#pragma once

#include <iterator>

#include "ECOA.h"
#include "ELI_Message.h"
#include "deployment.h"

// One row each for the platform manager, dbServer and every client PD of the deployment.
inline constexpr int PD_AVAILABILITY_LIST_SIZE = 2 + static_cast<int>(std::size(CLIENT_PD_IDS));

void pdBravo_PD_Manager__Initialise(void);
void pdBravo_PD_Manager__Get_PD_Status(ECOA__uint32 pdID, ELI_Message__PlatformStatus* status);
void pdBravo_PD_Manager__Set_PD_Status(ECOA__uint32 pdID, ELI_Message__PlatformStatus status);
void pdBravo_PD_Manager__Send_PD_Status(ECOA__uint32 pdID);
void pdBravo_PD_Manager__Send_Versioned_Data_Request(ECOA__uint32 pdID);
void pdBravo_PD_Manager__Send_Versioned_Data(ECOA__uint32 pdID);
void pdBravo_PD_Manager__Send_Single_Versioned_Data(ECOA__uint32 euid);
void pdBravo_PD_Manager__Check_PDs(void);
