// Dispatch of complete received ELI messages to the PD manager and to the Pluck client.
#pragma once

#include "ELI_Message.h"

//! \brief Dispatches a message that arrived on receive channel `vcID` (VC_DBSERVER_RX or
//! VC_PF_MANAGER_RX): a Pluck response is taken only from dbServer on its channel, a status
//! naming this PD only from the platform manager's.  Takes ownership of `message` and frees it.
void pdBravo_processReceivedELIMessage(int vcID, unsigned char* message, unsigned int messageSize);
//! \brief The same for a message whose receive channel is not known: neither a Pluck
//! response nor a status naming this PD is taken.  Takes ownership of `message`.
void pdBravo_processELIMessage(unsigned char* message, unsigned int messageSize);
//! \brief Interface surface only, no caller in the PD: a platform message's dispatch.
void pdBravo_processPDELI(unsigned char* payload_ptr, ELIHeader* header);
//! \brief Interface surface only, no caller in the PD: a service-operation message's dispatch.
void pdBravo_processServiceOpELI(unsigned char* payload_ptr, ELIHeader* header);
