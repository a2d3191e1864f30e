// Container-level lines of this PD's own code: "$4_pdBravo~<level>/<s> <ns>:<text>".
#pragma once

#include "ecoaLog.h"

void logContainerLevelMessage(char* logMessage, int messageLen, logLevel_t logLevel);
