// The peers' own sink for the lines that the shared code logs (reassembly's refusals of
// fragments): standard output, flushed, rate-limited like the peers' own refusal lines.
#include <string>

#include "ecoa_log_sink.h"
#include "peer_lines.h"

void logGenericContainerLevelMessage(char* logMessage, int messageLen, logLevel_t) {
    std::string line(logMessage, messageLen < 0 ? 0 : static_cast<std::size_t>(messageLen));
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    peer::print_refusal(line);
}
