// Logging shared by the PDs of the node: module state lines, module log lines, the generic
// container-level lines and the sink that routes a finished line by level to standard
// output and the monitoring endpoint.
#pragma once

#include <cstdarg>

#include "ECOA.h"
#include "ecoaLog_line.h"
#include "ecoa_log_sink.h"

typedef ECOA__uint32 ECOA_Platform__module_states_type;
inline constexpr ECOA_Platform__module_states_type ECOA_Platform__module_states_type_IDLE = 0;
inline constexpr ECOA_Platform__module_states_type ECOA_Platform__module_states_type_READY = 1;
inline constexpr ECOA_Platform__module_states_type ECOA_Platform__module_states_type_RUNNING = 2;

void logModuleStateChange(ECOA_Platform__module_states_type moduleState, char* instanceName);
void logFormattedModuleMessage(ECOA__log log, logLevel_t logLevel, char* nodeName, char* pdName);
//! \brief Routes a finished line: levels 6..8 to monitoring then standard output, 9 to
//! monitoring only, every other level to standard output only.
void ecoaLog(char* logMessage, int messageLen, logLevel_t logLevel);

//! \brief Formats and routes one container-level line "$4_<prefix>~<level>/<s> <ns>:<text>";
//! the one formatting of logContainerLevelMessage (prefix PD_NAME) and
//! logGenericContainerLevelMessage (prefix "GENERIC").  On a thread whose lines are limited
//! (logLimitLinesOfThisThread) at most 10 refusal lines of one kind (the text, its numbers
//! aside but for a sender's address and an errno) a second reach the sinks, 100 of a notice
//! ("INFO - ...": a slow peer causes one per request); the rest are counted and reported by one
//! summary line "INFO - suppressed N more line(s) like: <text>" once the second is over, before the
//! next container-level line of the process.  `prefix` must be a string literal.
void logPrefixedContainerLevelMessage(const char* prefix, char* logMessage, int messageLen,
                                      logLevel_t logLevel);
//! \brief Limits the container-level lines of the calling thread from now on: for the
//! threads that handle received datagrams, so that a flood of them is not a flood of lines.
void logLimitLinesOfThisThread(void);
//! \brief Writes the summaries of suppressed lines whose second is over, if any.
void logSuppressedLineSummaries(void);

//! \brief Formats one whole line, printf-style, and logs it as a generic container-level line
//! at level 1.  Defined here over the sink alone, so that whatever provides
//! logGenericContainerLevelMessage (a PD, a peer, a test's recording sink) provides this too.
[[gnu::format(printf, 1, 2)]] inline void logGenericContainerLevelLine(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    ecoa_log::Line line(format, args);
    va_end(args);
    logGenericContainerLevelMessage(line.text(), line.length(), LOG_LEVEL_CONTAINER_LEVEL_1);
}
