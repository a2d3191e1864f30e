// Network namespaces of the split tests, through scripts/lib/split-net.sh.
#include "split_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace split_test {

namespace {

// Handed to bash as an argument rather than run itself, so the script needs no execute permission.
// The constructor runs it with "up", the destructor with "down", and tunnel_exec() sources it for
// one of its functions.
const std::string SCRIPT = SPLIT_NET_SCRIPT;

// Runs a command to its end; its exit status (-1 when it did not end in time) and output.
std::pair<int, std::string> run(const std::string& program, const std::vector<std::string>& args) {
    pd_test::PdProcess p(program, args);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (p.running() && std::chrono::steady_clock::now() < until) {
        p.pump(std::chrono::milliseconds(50));
    }
    if (p.running()) {
        p.stop();
        return {-1, p.output()};
    }
    // One more round after the exit, for output written between the last pump and the end of the
    // program.
    p.pump(std::chrono::milliseconds(50));
    const int status = p.wait_status().value_or(-1);
    // The wait status is not yet the exit code: a program that exits with 3 has status 768
    // (0x0300), which WEXITSTATUS turns into 3. Death by a signal, or the -1 of a missing status,
    // fails WIFEXITED and gives -1, so 0 always means a normal, successful end.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, p.output()};
}

// Takes numbers only: a host name is not looked up but ends in the exception.
sockaddr_in address(const std::string& host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_aton(host.c_str(), &a.sin_addr) == 0) {
        throw std::runtime_error("not a dotted address: " + host);
    }
    return a;
}

}  // namespace

// The directories of PATH come first, in their order, and the first hit wins. The system
// directories follow because a PATH often lacks the sbin ones, where tools such as ip or nft may
// live.
std::string find_program(const std::string& name) {
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream s(path);
        for (std::string d; std::getline(s, d, ':');) {
            dirs.push_back(d);
        }
    }
    for (const char* d : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        dirs.emplace_back(d);
    }
    for (const auto& d : dirs) {
        const std::string candidate = d + "/" + name;
        // An empty PATH entry ("/a::/b" gives "/a", "" and "/b") is passed over; otherwise the
        // candidate would be "/" plus the name, in the root directory.
        if (!d.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// The checks run in order and the first one that fails gives the reason. Tools for loss, tunnel
// and delay are asked for only when the link uses them, so a plain link needs just root and ip.
std::string unavailable(const Link& link) {
    if (geteuid() != 0) {
        return "needs root to create network namespaces";
    }
    if (find_program("ip").empty()) {
        return "needs ip (Debian package iproute2)";
    }
    if (!link.loss.empty() && find_program("nft").empty()) {
        return "needs nft for packet loss (Debian package nftables)";
    }
    // access() returns 0 on success, so this reason is given only when both the device and the
    // module are absent.
    if (link.tunnel && access("/dev/net/tun", R_OK | W_OK) != 0 &&
        access("/sys/module/wireguard", F_OK) != 0) {
        return "needs /dev/net/tun for wireguard-go (or the kernel's WireGuard module)";
    }
    if (link.tunnel && (find_program("wg").empty() || find_program("wireguard-go").empty() ||
                        find_program("nft").empty())) {
        return "needs wg, wireguard-go and nft for the tunnel (Debian packages wireguard-tools, "
               "wireguard-go, nftables)";
    }
    if (!link.delay.empty() &&
        (find_program("vde_switch").empty() || find_program("wirefilter").empty())) {
        return "needs vde_switch and wirefilter for delay (Debian packages vde-switch, "
               "vde-wirefilter)";
    }
    return "";
}

// The process id goes into every namespace name, which keeps test processes running at the same
// time apart. Only fields that are set become options: delay "1+0.5" without loss yields "up <pid>
// --delay 1+0.5".
SplitNet::SplitNet(const Link& link) : owner_(std::to_string(getpid())) {
    std::vector<std::string> args{SCRIPT, "up", owner_};
    if (!link.delay.empty()) {
        args.insert(args.end(), {"--delay", link.delay});
    }
    if (!link.loss.empty()) {
        args.insert(args.end(), {"--loss", link.loss});
    }
    if (link.stranger) {
        args.push_back("--stranger");
    }
    if (link.tunnel) {
        args.insert(args.end(), {"--tunnel", SPLIT_CLIENTS_GENERATED_DIR});
    }
    const auto [code, out] = run("/bin/bash", args);
    if (code != 0) {
        throw std::runtime_error("split-net.sh up failed (" + std::to_string(code) + "):\n" + out);
    }
}

// The result of "down" is dropped, since a destructor has nobody to report it to; leftovers()
// shows what stayed behind. Programs started inside should have ended before this.
SplitNet::~SplitNet() {
    run("/bin/bash", {SCRIPT, "down", owner_});
}

// start(), send_from() and leftovers() all rely on this pattern, and it has to agree with the
// names the script creates.
std::string SplitNet::ns(const std::string& role) const {
    return "pdsplit-" + owner_ + "-" + role;
}

std::unique_ptr<pd_test::PdProcess> SplitNet::start(const std::string& role,
                                                    const std::string& program,
                                                    const std::vector<std::string>& args) const {
    // ip netns exec replaces itself with the program: the child's pid is the program's.
    std::vector<std::string> all{"netns", "exec", ns(role), program};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<pd_test::PdProcess>(find_program("ip"), all);
}

bool SplitNet::send_from(const std::string& role, const std::string& from, int from_port,
                         const std::string& to, int to_port,
                         const std::vector<unsigned char>& bytes, const std::string& device) const {
    // A network namespace belongs to a thread: this one enters it and opens the socket
    // there, the rest of the test process stays where it is.
    bool sent = false;
    // Capturing by reference is sound because join() comes before the return. Every early exit
    // leaves `sent` false.
    std::thread sender([&] {
        // ip netns keeps a file for each named namespace under /run/netns; setns() takes a
        // descriptor of it.
        const int nsFd = open(("/run/netns/" + ns(role)).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0) {
            if (nsFd >= 0) {
                close(nsFd);
            }
            return;
        }
        // The thread stays in the namespace without the descriptor. The socket must come after
        // setns(), as it belongs to the namespace it is created in.
        close(nsFd);
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in src = address(from, from_port);
        const sockaddr_in dst = address(to, to_port);
        // The chain stops at the first failure. bind() fixes the sender's address and port that
        // the receiver sees, so `from` normally has to be an address of that namespace.
        sent = s >= 0 &&
               (device.empty() || setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                                             static_cast<socklen_t>(device.size())) == 0) &&
               bind(s, reinterpret_cast<const sockaddr*>(&src), sizeof src) == 0 &&
               sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&dst),
                      sizeof dst) == static_cast<ssize_t>(bytes.size());
        if (s >= 0) {
            close(s);
        }
    });
    sender.join();
    return sent;
}

// Inside the -c text $1 is the script; after the shift, "$@" is the namespace, the socket path and
// then the command, its words kept intact. The exit code is dropped, so a failure shows only in
// the returned output.
std::string SplitNet::tunnel_exec(const std::string& role,
                                  const std::vector<std::string>& command) const {
    // $0 is a name of its own: the script runs as a command when $0 names it.
    std::vector<std::string> args{
        "-c",     "source \"$1\" && shift && split_net_wg_exec \"$@\"", "tunnel-exec", SCRIPT,
        ns(role), "/run/pdsplit/" + owner_ + "/wg-" + role + ".sock"};
    args.insert(args.end(), command.begin(), command.end());
    return run("/bin/bash", args).second;
}

std::vector<std::string> leftovers(const std::string& owner) {
    std::vector<std::string> found;
    // The closing dash keeps owners apart: "pdsplit-12-" does not match "pdsplit-123-peers".
    const std::string prefix = "pdsplit-" + owner + "-";
    const std::string ip = find_program("ip");
    std::stringstream namespaces(run(ip, {"netns", "list"}).second);
    for (std::string line; std::getline(namespaces, line);) {
        if (line.rfind(prefix, 0) == 0) {
            found.push_back("namespace " + line);
        }
    }
    // The links' ends are made inside the namespaces; none may turn up out here.
    std::stringstream links(run(ip, {"-o", "link", "show"}).second);
    for (std::string line; std::getline(links, line);) {
        for (const char* dev : {" to-peers", " to-clients", " to-stranger"}) {
            // With -o each device is one line, such as "7: to-peers@if6: ...". The leading blank
            // and the ":" or "@" after the name make it match as a whole, so "to-peers2" would not
            // count.
            if (line.find(std::string(dev) + ":") != std::string::npos ||
                line.find(std::string(dev) + "@") != std::string::npos) {
                found.push_back("device " + line);
            }
        }
    }
    // The directory in which tunnel_exec() expects the tunnel's sockets.
    if (std::filesystem::exists("/run/pdsplit/" + owner)) {
        found.push_back("directory /run/pdsplit/" + owner);
    }
    return found;
}

}  // namespace split_test
