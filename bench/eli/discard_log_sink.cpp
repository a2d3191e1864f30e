// A logGenericContainerLevelMessage that drops every line, so that benchmarks time only
// the code measured.
#include "ecoa_log_sink.h"

void logGenericContainerLevelMessage(char*, int, logLevel_t) {}
