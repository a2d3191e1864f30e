// The peers' own sink for the lines that the shared code logs: standard output, flushed.
#include <cstdio>

#include "ecoa_log_sink.h"

void logGenericContainerLevelMessage(char* logMessage, int messageLen, logLevel_t) {
    std::printf("%.*s", messageLen < 0 ? 0 : messageLen, logMessage);
    std::fflush(stdout);
}
