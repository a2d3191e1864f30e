// Small helpers of the tests that run the peers and the whole deployment as processes:
// a free loopback UDP port, waiting for a child's exit, the deployment's programs that a
// script started and whether they have ended, and the build in use.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "deployment_table.h"

#include "pd_process.h"
#include "udp_peer.h"

namespace peer_test {

//! \brief A loopback port of `type` (SOCK_DGRAM or SOCK_STREAM) that nobody holds right now,
//! for tests that give the peers ports of their own instead of the deployment's.  Chosen
//! below the kernel's ephemeral range, so that no socket of another test is given it on its
//! first send, and reserved for the rest of this process by a lock on a file of that port
//! under the temporary folder, so that no other test process chooses it meanwhile.
inline int free_port(int type) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    int low = 32768;
    {
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        range >> low;
    }
    const int to = std::max(low, 11024);
    const int from = std::max(1024, to - 10000);
    const std::string folder = std::filesystem::temp_directory_path() / "pd-test-ports";
    std::error_code ec;
    if (std::filesystem::create_directories(folder, ec)) {
        // Shared by the tests of every user, as the temporary folder itself is.
        std::filesystem::permissions(
            folder, std::filesystem::perms::all | std::filesystem::perms::sticky_bit, ec);
    }
    const int span = to - from;
    const int start = static_cast<int>(
        (static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(std::time(nullptr))) %
        static_cast<unsigned>(span));
    for (int i = 0; i < span; ++i) {
        const int port = from + (start + i) % span;
        const std::string file = folder + "/" + std::to_string(port);
        const int held = open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (held < 0) {
            continue;
        }
        if (flock(held, LOCK_EX | LOCK_NB) != 0) {
            close(held);  // another test process has it
            continue;
        }
        const int s = socket(AF_INET, type, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool free = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (s >= 0) {
            close(s);
        }
        if (free) {
            return port;  // `held` stays open: the reservation lasts as long as this process
        }
        close(held);
    }
    throw std::runtime_error("no free port below " + std::to_string(to) + " not reserved by " +
                             "another test (" + folder + ")");
}

//! \brief A free loopback UDP port: see free_port().
inline int free_udp_port() {
    return free_port(SOCK_DGRAM);
}

//! \brief Holds `port` on the loopback for a test that needs it taken; when something else
//! holds it already, it is taken all the same and nothing is returned.
inline std::unique_ptr<pd_test::UdpPeer> hold_port(int port) {
    try {
        return std::make_unique<pd_test::UdpPeer>(port);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

//! \brief The deployment's ports (BASE_PORT + 0..9, every client's four and the monitoring
//! port) that another process holds now, so that a test can say so rather than fail obscurely.
inline std::vector<int> held_deployment_ports() {
    std::vector<int> held;
    std::vector<int> ports{deployment::MONITORING_PORT};
    for (int i = 0; i < 10; ++i) {
        ports.push_back(deployment::BASE_PORT + i);
    }
    for (const auto& c : deployment::clients) {
        for (int port :
             {c.PORT_DBSERVER_TX, c.PORT_DBSERVER_RX, c.PORT_PF_MANAGER_RX, c.PORT_PF_MANAGER_TX}) {
            if (port >= deployment::BASE_PORT + 10) {  // the ones below are listed
                ports.push_back(port);
            }
        }
    }
    for (int port : ports) {
        if (!hold_port(port)) {
            held.push_back(port);
        }
    }
    return held;
}

//! \brief A client's name in the peers' options: "alpha" for pdAlpha, "charlie" for pdCharlie.
inline std::string client_option_name(const deployment::ClientPd& c) {
    std::string name = std::string(c.PD_NAME).substr(2);
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name;
}

//! \brief --listen-<c> and --send-<c> on free ports for every client of the table from the
//! `first` on, for a test that starts dbServer or PF_Manager with ports of its own for the
//! clients it plays, so that the further clients of a larger table take no deployment port.
inline std::vector<std::string> further_client_ports(int first = 2) {
    std::vector<std::string> args;
    for (int i = first; i < deployment::CLIENT_COUNT; ++i) {
        const std::string name = client_option_name(deployment::clients[i]);
        args.insert(args.end(), {"--listen-" + name, std::to_string(free_udp_port()),
                                 "--send-" + name, std::to_string(free_udp_port())});
    }
    return args;
}

//! \brief `args` and further_client_ports() after them.
inline std::vector<std::string> with_further_client_ports(std::vector<std::string> args) {
    const auto further = further_client_ports();
    args.insert(args.end(), further.begin(), further.end());
    return args;
}

//! \brief The exit status of a child that ends by itself within `limit`, with its output read
//! to the end of the pipe (at most 5 s more); nothing otherwise.
inline std::optional<int> exit_code(pd_test::PdProcess& p, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (p.running()) {
        if (std::chrono::steady_clock::now() >= until) {
            return std::nullopt;
        }
        p.pump(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(
            std::chrono::milliseconds(10));  // pump returns at once after EOF
    }
    // Then the rest of its output, up to the end of the pipe: what a script's children (its
    // output taps) still copy once it has gone.
    p.pump(std::chrono::milliseconds(5000));
    const int status = p.wait_status().value_or(-1);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

//! \brief The children of process `pid` that run one of the deployment's programs, with
//! the program's name (the file name of each child's executable).
inline std::map<pid_t, std::string> deployment_children(pid_t pid) {
    std::set<std::string> names = {"monitor", "PF_Manager", "dbServer"};
    for (const auto& client : deployment::clients) {
        names.insert(client.PD_NAME);
    }
    std::map<pid_t, std::string> out;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;) {
            const std::string name =
                std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error)
                    .filename();
            if (names.count(name) != 0) {
                out[child] = name;
            }
        }
    }
    return out;
}

//! \brief True once process `pid` has ended: gone, or a zombie waiting for its reaper.
inline bool has_ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos ||
        stat.size() < stat.rfind(')') + 3) {
        return true;
    }
    const char state = stat[stat.rfind(')') + 2];
    return state == 'Z' || state == 'X';
}

//! \brief Waits up to `limit` until every one of `programs` has ended; the ones that have
//! not, with their names.
inline std::map<pid_t, std::string> outliving(const std::map<pid_t, std::string>& programs,
                                              std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::map<pid_t, std::string> left;
    for (const auto& [pid, name] : programs) {
        while (!has_ended(pid) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!has_ended(pid)) {
            left[pid] = name;
        }
    }
    return left;
}

using test_build::timing_checked;

//! \brief The CPUs this process may use, in order.
inline std::vector<int> usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) {
            cpus.push_back(c);
        }
    }
    return cpus;
}

}  // namespace peer_test
