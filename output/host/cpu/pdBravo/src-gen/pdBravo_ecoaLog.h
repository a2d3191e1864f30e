// Container-level lines of this PD's own code: "$4_pdBravo~<level>/<s> <ns>:<text>".
#pragma once

#include <cstdarg>

#include "ecoaLog.h"

void logContainerLevelMessage(char* logMessage, int messageLen, logLevel_t logLevel);

//! \brief Formats one whole line, printf-style, and logs it as this PD's container-level line
//! at level 1.  Defined here over logContainerLevelMessage alone, so that a test's fake of
//! that function serves this too.
[[gnu::format(printf, 1, 2)]] inline void logContainerLevelLine(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    ecoa_log::Line line(format, args);
    va_end(args);
    logContainerLevelMessage(line.text(), line.length(), LOG_LEVEL_CONTAINER_LEVEL_1);
}
