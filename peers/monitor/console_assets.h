// The console's files (page, script, style, Debian's Chart.js), built into the monitor.
#pragma once

#include <cstddef>
#include <string_view>

namespace monitor {

struct ConsoleAsset {
    const char* url;  // "/", "/console.js", ...
    const char* content_type;
    std::string_view body;
};

extern const ConsoleAsset CONSOLE_ASSETS[];
extern const std::size_t CONSOLE_ASSET_COUNT;

}  // namespace monitor
