// Container-level lines of this PD's own code, prefixed with the PD name.
#include "pdBravo_ecoaLog.h"

#include "deployment.h"

void logContainerLevelMessage(char* logMessage, int messageLen, logLevel_t logLevel) {
    logPrefixedContainerLevelMessage(PD_NAME, logMessage, messageLen, logLevel);
}
