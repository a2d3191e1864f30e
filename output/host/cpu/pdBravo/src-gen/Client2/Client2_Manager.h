// Component manager of Client2: brings up the Pluck client, the Ticker and the module
// instance, starts their threads, and restarts the module thread after a fatal error.
#pragma once

#include "ECOA.h"

void Client2_Manager__Initialise(void);
void Client2_Manager__Start(void);
void Client2_Manager__Raise_Fatal_Error(ECOA__uint32 moduleID);
