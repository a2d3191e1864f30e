// A logGenericContainerLevelMessage that records each line (text and length as given).
#include <mutex>
#include <string>
#include <vector>

#include "ecoa_log_sink.h"
#include "log_capture.h"

namespace {
std::mutex g_mutex;
std::vector<std::string> g_lines;
}  // namespace

void logGenericContainerLevelMessage(char* logMessage, int messageLen, logLevel_t) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.emplace_back(logMessage, static_cast<std::size_t>(messageLen < 0 ? 0 : messageLen));
}

namespace log_capture {

std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

void clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

}  // namespace log_capture
