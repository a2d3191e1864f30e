// Option reading and the stop flag of the peers' mains.
#include "peer_main.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "deployment_table.h"

namespace peer {

namespace {

// Nothing in this file sets it back to false, so one signal is a lasting request to stop.
std::atomic<bool> stop_requested{false};
// A handler may interrupt the very code that holds a lock; an atomic built on a lock could then
// wait for ever, so a platform without a lock-free one fails the build.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_stop_signal(int) {
    stop_requested.store(true);
}

// "--name ARG" padded to the column of the descriptions.
std::string option_column(const std::string& option) {
    std::string line = "  " + option;
    // size() + 1 keeps at least one space after a long option. "--peer-host HOST" makes 18
    // characters and is padded to 26; "--send-alpha [HOST:]PORT" makes 26 already and becomes 27.
    // An empty option gives 26 spaces, the indent of a description's second line.
    line.resize(std::max<std::size_t>(line.size() + 1, 26), ' ');
    return line;
}

// The host of "[HOST:]PORT" (or `host` when there is none) and its port, checked.
void parse_destination(const Options& options, const char* program, const std::string& name,
                       int fallback_port, ClientEndpoint* client) {
    // Only the port is filled in here: send_host keeps what the caller stored, so it must be set
    // before the call.
    if (!options.flag(name)) {
        client->send_port = fallback_port;
        return;
    }
    const std::string value = options.text(name, "");
    // The split is at the last colon: "HOST:60004" replaces the host, "60004" leaves the caller's.
    // The host is not checked here; client_ports does that afterwards.
    const auto colon = value.rfind(':');
    if (colon != std::string::npos) {
        client->send_host = value.substr(0, colon);
    }
    const std::string port = colon == std::string::npos ? value : value.substr(colon + 1);
    char* end = nullptr;
    const long n = std::strtol(port.c_str(), &end, 10);
    // An empty port needs its own test, since strtol then stops at the terminating '\0' as it does
    // after a good number. "600x" stops at 'x'. A number too large for long comes back as the
    // largest or smallest long, which the range refuses.
    if (port.empty() || *end != '\0' || n < 1 || n > 65535) {
        std::fprintf(stderr, "%s: --%s needs [HOST:]PORT with a port from 1 to 65535, not '%s'\n%s",
                     program, name.c_str(), value.c_str(), options.usage().c_str());
        std::exit(2);
    }
    client->send_port = static_cast<int>(n);
}

}  // namespace

// The range applies to a value that was given; when the option is absent, `fallback` comes back
// unchecked. The cast loses nothing from a given value.
int positive(const Options& options, const char* name, int fallback) {
    return static_cast<int>(options.number(name, fallback, 1, 65535));
}

std::string client_names_text() {
    std::string out;
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        // The separator goes before the name. Three clients take "", ", " and " and "; a single
        // client is caught by the first test, so it gets no " and ".
        out += (c == 0                  ? ""
                : c + 1 == CLIENT_COUNT ? " and "
                                        : ", ") +
               std::string(deployment::clients[c].PD_NAME);
    }
    return out;
}

std::string client_option_name(int c) {
    std::string name = deployment::clients[c].PD_NAME;
    // rfind from position 0 matches at the start only, so a "pd" further inside the name stays.
    if (name.rfind("pd", 0) == 0) {
        name.erase(0, 2);
    }
    for (char& ch : name) {
        // tolower is undefined for a negative char, hence the step through unsigned char.
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return name;
}

// Must stay in step with client_ports and the usage text: Options::allow_only refuses a name
// absent from the list it gets, even if client_ports would read it. Two clients give 2 + 2 * 4 =
// 10 names.
std::vector<std::string> client_option_names() {
    std::vector<std::string> names{"peer-host", "status-period-ms"};
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        const std::string n = client_option_name(c);
        for (const char* form : {"%s-host", "listen-%s", "send-%s", "accept-%s"}) {
            char option[64];
            std::snprintf(option, sizeof option, form, n.c_str());
            names.push_back(option);
        }
    }
    return names;
}

// `sent` lands in the middle of sentences with "go" as the verb, so it must be a plural noun.
std::string client_options_usage(const PerClient<int>& listen_default,
                                 const PerClient<int>& send_default, const std::string& sent) {
    std::string out = option_column("--peer-host HOST") +
                      "dotted IPv4 host of every client (default " + deployment::PEER_HOST + ")\n";
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        const std::string n = client_option_name(c);
        const std::string pd = deployment::clients[c].PD_NAME;
        out += option_column("--" + n + "-host HOST") + "host of " + pd + ": the " + sent +
               " for it go there, and only\n" + option_column("") +
               "it may send on its port (default --peer-host)\n";
        out += option_column("--listen-" + n + " PORT") + "port receiving from " + pd +
               " (default " + std::to_string(listen_default[c]) + ")\n";
        out += option_column("--send-" + n + " [HOST:]PORT") + "where the " + sent + " for " + pd +
               " go (default " + std::to_string(send_default[c]) + "),\n" + option_column("") +
               "on " + pd + "'s host unless HOST is given\n";
        out += option_column("--accept-" + n + " HOST") + "the only sender accepted on " + pd +
               "'s port (default\n" + option_column("") + pd + "'s host)\n";
    }
    out += option_column("--status-period-ms MS") +
           "period of the PLATFORM_STATUS announcements (default 1000)\n";
    return out;
}

ClientPorts client_ports(const Options& options, const char* program,
                         const PerClient<int>& listen_default, const PerClient<int>& send_default) {
    ClientPorts ports;
    const std::string peer_host = options.text("peer-host", deployment::PEER_HOST);
    // Checked ahead of the clients, so that a bad shared default is reported as --peer-host and
    // not as the first client's own option.
    require_dotted(options, program, "peer-host", peer_host);
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        const std::string n = client_option_name(c);
        ClientEndpoint& client = ports.client[c];
        const std::string host = options.text(n + "-host", peer_host);
        client.listen_port = positive(options, ("listen-" + n).c_str(), listen_default[c]);
        // Set before parse_destination, which overwrites it only if the value names a HOST.
        client.send_host = host;
        parse_destination(options, program, "send-" + n, send_default[c], &client);
        // Falls back to the client's host, not to send_host: a HOST given in --send-<c> redirects
        // what is sent without changing who is accepted.
        client.accept_host = options.text("accept-" + n, host);
        // Checked here, so that a mistyped host ends the program before it binds anything.
        require_dotted(options, program, n + "-host", host);
        require_dotted(options, program, "send-" + n, client.send_host);
        require_dotted(options, program, "accept-" + n, client.accept_host);
    }
    // Shares the 1 to 65535 limit of the ports, so the longest period is about 65.5 seconds.
    ports.status_period = std::chrono::milliseconds(positive(options, "status-period-ms", 1000));
    return ports;
}

std::string clients_text(const PerClient<ClientEndpoint>& client) {
    std::string out;
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        const auto& d = deployment::clients[c];
        out += (c == 0 ? "" : " and ") + std::string(d.PD_NAME) + " on " +
               std::to_string(client[c].listen_port) + " from " + client[c].accept_host +
               ", sending to " + client[c].send_host + ":" + std::to_string(client[c].send_port);
    }
    return out;
}

// After this call the two signals no longer end the process, so the caller has to keep looking at
// the flag. The reference is const: only the handler writes it.
const std::atomic<bool>& stop_on_signals() {
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    return stop_requested;
}

}  // namespace peer
