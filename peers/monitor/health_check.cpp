// The health command.
#include "health_check.h"

#include <cstdio>

#include <httplib.h>

namespace monitor {

// Turns the console's /health answer into an exit code and passes its body through to stdout, with
// time limits of 2 s to connect and 5 s to read.
int check_health(const peer::HttpEndpoint& at) {
    httplib::Client client(at.host, at.port);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(5, 0);
    const auto result = client.Get("/health");
    // False when no HTTP response came; a down verdict arrives as a response and goes on below.
    if (!result) {
        std::printf(
            "{\"status\": \"unknown\", \"reasons\": [\"no monitor console answers at %s "
            "(%s): start the monitor with --http\"]}\n",
            peer::endpoint_url(at).c_str(), httplib::to_string(result.error()).c_str());
        return 1;
    }
    std::fputs(result->body.c_str(), stdout);
    if (result->body.empty() || result->body.back() != '\n') {
        std::fputs("\n", stdout);
    }
    return result->status == 200 ? 0 : 1;
}

}  // namespace monitor
