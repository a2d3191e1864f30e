// Dispatch of complete received ELI messages to the PD manager and to the Pluck client.
#pragma once

#include "ELI_Message.h"

//! \brief Takes ownership of `message` and frees it.
void pdBravo_processELIMessage(unsigned char* message, unsigned int messageSize);
void pdBravo_processPDELI(unsigned char* payload_ptr, ELIHeader* header);
void pdBravo_processServiceOpELI(unsigned char* payload_ptr, ELIHeader* header);
