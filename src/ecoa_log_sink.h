// Log levels, and the container-level log entry point that the shared code calls.
// The client deliverables define logGenericContainerLevelMessage in their logging; the peers
// and the tests of src/ bring a sink of their own.
#pragma once

enum logLevel_t : int {
    LOG_LEVEL_TRACE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARNING = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_FATAL = 5,
    LOG_LEVEL_CONTAINER_LEVEL_1 = 6,
    LOG_LEVEL_CONTAINER_LEVEL_2 = 7,
    LOG_LEVEL_CONTAINER_LEVEL_3 = 8,
    LOG_LEVEL_CONTAINER_MONITOR = 9,
};

//! \brief Logs one container-level line of code shared by all PDs ("$4_GENERIC~...").
//! `logMessage` is terminated; `messageLen` is its length without the terminator.
void logGenericContainerLevelMessage(char* logMessage, int messageLen, logLevel_t logLevel);
