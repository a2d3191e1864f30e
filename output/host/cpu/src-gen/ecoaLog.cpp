// Logging shared by the PDs of the node: formats container, module-state and module lines with
// their prefix, level text and time stamp, and routes each finished line by level to the
// monitoring endpoint (one datagram) and to standard output.
#include "ecoaLog.h"

#include <cstdio>

#include "apos_time.h"
#include "deployment.h"
#include "ecoaLog_line.h"
#include "ecoaLog_rate_limit.h"
#include "posix_apos_binding.h"

namespace {

using ecoa_log::Line;
using ecoa_log::RateLimiter;

// The container-level lines of the threads that handle received datagrams, whose lines
// anyone who can reach a receive port can cause at any rate.
RateLimiter& container_line_limiter() {
    static RateLimiter limiter;
    return limiter;
}
thread_local bool t_linesLimited = false;

const char* container_level_text(logLevel_t logLevel) {
    switch (logLevel) {
        case LOG_LEVEL_CONTAINER_LEVEL_1:
            return "Level1";
        case LOG_LEVEL_CONTAINER_LEVEL_2:
            return "Level2";
        case LOG_LEVEL_CONTAINER_LEVEL_3:
            return "Level3";
        default:
            std::printf("logContainerLevelMessage - unhandled log level\n");
            std::fflush(stdout);
            return "";
    }
}

const char* module_level_text(logLevel_t logLevel) {
    switch (logLevel) {
        case LOG_LEVEL_TRACE:
            return "TRACE";
        case LOG_LEVEL_DEBUG:
            return "DEBUG";
        case LOG_LEVEL_INFO:
            return "INFO";
        case LOG_LEVEL_WARNING:
            return "WARNING";
        case LOG_LEVEL_ERROR:
            return "ERROR";
        case LOG_LEVEL_FATAL:
            return "FATAL";
        default:
            std::printf("logFormattedModuleMessage - unhandled log level\n");
            std::fflush(stdout);
            return "";
    }
}

// Time stamps print as signed decimals without leading zeros.
int as_signed(std::uint32_t value) {
    return static_cast<int>(value);
}

}  // namespace

void ecoaLog(char* logMessage, int messageLen, logLevel_t logLevel) {
    const bool toMonitoring =
        logLevel >= LOG_LEVEL_CONTAINER_LEVEL_1 && logLevel <= LOG_LEVEL_CONTAINER_MONITOR;
    const bool toStdout = logLevel != LOG_LEVEL_CONTAINER_MONITOR;

    if (toMonitoring) {
        // Exactly the line's characters: the datagram carries no terminator.
        SMNB_Status_Type status;
        Send_Message_Non_Blocking(VC_MONITORING, logMessage, messageLen, &status);
    }
    if (toStdout) {
        std::printf("%s", logMessage);
        std::fflush(stdout);
    }
}

namespace {

// Formats and routes one container-level line, past the rate limit.
void write_container_line(const char* prefix, const char* logMessage, logLevel_t logLevel) {
    const char* levelText = container_level_text(logLevel);

    // The status is not examined: a failed read stamps the line with what it left.
    Time_Type now = {0, 0};
    Time_Status_Type status;
    Get_Absolute_Local_Time(&now, &status);

    // Sized from the line itself, so the line is whole whatever its fixed part takes.
    Line line("$4_%s~%s/%d %d:%s", prefix, levelText, as_signed(now.Seconds),
              as_signed(now.Nanoseconds), logMessage);
    ecoaLog(line.text(), line.length(), logLevel);
}

void write_summaries(const RateLimiter::Due& due) {
    for (std::size_t i = 0; i < due.count; ++i) {
        char text[RateLimiter::SUMMARY_SIZE];
        RateLimiter::format_summary(due.items[i], text, sizeof text);
        write_container_line(due.items[i].prefix, text, LOG_LEVEL_CONTAINER_LEVEL_1);
    }
}

}  // namespace

void logPrefixedContainerLevelMessage(const char* prefix, char* logMessage, int /*messageLen*/,
                                      logLevel_t logLevel) {
    // A kind's summary comes before its next line; a suppressed line reaches neither sink.
    // Every line, limited or not, brings the summaries that are due.
    RateLimiter::Due due;
    bool admitted = true;
    if (t_linesLimited) {
        admitted =
            container_line_limiter().admit(prefix, logMessage, RateLimiter::Clock::now(), due);
    } else {
        container_line_limiter().collect_due(RateLimiter::Clock::now(), due);
    }
    write_summaries(due);
    if (admitted) {
        write_container_line(prefix, logMessage, logLevel);
    }
}

void logLimitLinesOfThisThread(void) {
    t_linesLimited = true;
}

void logSuppressedLineSummaries(void) {
    RateLimiter::Due due;
    container_line_limiter().collect_due(RateLimiter::Clock::now(), due);
    write_summaries(due);
}

void logGenericContainerLevelMessage(char* logMessage, int messageLen, logLevel_t logLevel) {
    logPrefixedContainerLevelMessage("GENERIC", logMessage, messageLen, logLevel);
}

void logModuleStateChange(ECOA_Platform__module_states_type moduleState, char* instanceName) {
    const char* stateText = nullptr;
    switch (moduleState) {
        case ECOA_Platform__module_states_type_IDLE:
            stateText = "IDLE";
            break;
        case ECOA_Platform__module_states_type_READY:
            stateText = "READY";
            break;
        case ECOA_Platform__module_states_type_RUNNING:
            stateText = "RUNNING";
            break;
        default:
            return;  // no such state: nothing to report
    }
    // No time stamp and no newline: the monitor reads the interface's bytes as they are.
    Line line("$3_%s:%s", instanceName, stateText);
    ecoaLog(line.text(), line.length(), LOG_LEVEL_CONTAINER_MONITOR);
}

void logFormattedModuleMessage(ECOA__log log, logLevel_t logLevel, char* nodeName, char* pdName) {
    // The copy has room for a full text and its terminator; a size above the record's
    // capacity is cut to it.
    char text[ECOA__log_MAXSIZE + 1];
    const ECOA__uint32 size =
        log.current_size < ECOA__log_MAXSIZE ? log.current_size : ECOA__log_MAXSIZE;
    ECOA__uint32 copied = 0;
    while (copied < size && log.data[copied] != '\0') {
        text[copied] = log.data[copied];
        ++copied;
    }
    text[copied] = '\0';

    const char* levelText = module_level_text(logLevel);

    Time_Type now = {0, 0};
    Time_Status_Type status = Time_Resource_Not_Available;
    Get_Absolute_Local_Time(&now, &status);
    if (status != Time_OK) {
        return;
    }

    {
        Line line("%d seconds, %d nanoseconds:0:%s:%s:%s:%s\n", as_signed(now.Seconds),
                  as_signed(now.Nanoseconds), levelText, nodeName, pdName, text);
        ecoaLog(line.text(), line.length(), logLevel);
    }
    Line line("$5_%s~%s/%d %d:%s\n", pdName, levelText, as_signed(now.Seconds),
              as_signed(now.Nanoseconds), text);
    ecoaLog(line.text(), line.length(), LOG_LEVEL_CONTAINER_MONITOR);
}
