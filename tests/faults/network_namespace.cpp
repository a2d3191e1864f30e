// Private network namespace, nftables and the summary of the network-fault scenarios.
#include "network_namespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

// Runs the nft program as a child process to load, list and delete one table of rules, and gives
// the process its own network namespace for those rules to act in. The table functions all go
// through one helper that feeds nft its input, collects its output and returns its exit status.
// The namespace has to be entered before a table is loaded, because nft works on the namespace it
// inherits. Memory readings and summary lines stand apart from this.
extern char** environ;

namespace faults {

namespace {

// Family and name as nft script text; the delete and list commands pass the same two words as
// separate arguments, so they have to change together.
constexpr const char* TABLE = "inet faults";

// Runs nft with `args`, `input` on its standard input; its exit status and what it printed.
int run_nft(const std::vector<std::string>& args, const std::string& input, std::string* out) {
    int in[2], res[2];
    // Close-on-exec keeps the pipes' original ends out of nft. If it inherited the write end of
    // its own input, it would never see end of file there.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(res, O_CLOEXEC) != 0) {
        *out = std::strerror(errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, res[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, res[1], STDERR_FILENO);
    // Owns the argument strings that argv points into, so it must stay unchanged until the spawn.
    std::vector<std::string> text{"nft"};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "nft", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies now. Keeping res[1] open here would leave the read loop below
    // waiting for an end of file that never comes.
    close(in[0]);
    close(res[1]);
    // posix_spawnp returns the error number instead of setting errno.
    if (rc != 0) {
        close(in[1]);
        close(res[0]);
        *out = std::string("nft: ") + std::strerror(rc);
        return -1;
    }
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        *out = std::strerror(errno);
    }
    // Ends nft's input; with "-f -" it reads rules until end of file.
    close(in[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(res[0], buf, sizeof buf)) > 0) {
        out->append(buf, static_cast<std::size_t>(n));
    }
    close(res[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as -1, so callers need only compare with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<std::string> enter_private_network() {
    if (geteuid() != 0) {
        return "network-fault scenarios need root (a private network namespace and nftables); "
               "not root: skipped";
    }
    // Affects the calling thread and what it starts later, so call this before creating threads or
    // children.
    if (unshare(CLONE_NEWNET) != 0) {
        return std::string(
                   "network-fault scenarios need a private network namespace; "
                   "unshare(CLONE_NEWNET) failed: ") +
               std::strerror(errno) + ": skipped";
    }
    // Opened after the unshare, since the ioctls act on the namespace the socket belongs to.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the current flags first so that adding IFF_UP keeps the others; a failed step skips
    // the rest.
    const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP),
                     ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    // Saved before close() can overwrite it.
    const int e = errno;
    if (s >= 0) {
        close(s);
    }
    if (!up) {
        return std::string("cannot bring up the loopback of the private network namespace: ") +
               std::strerror(e);
    }
    return std::nullopt;
}

std::optional<std::string> nft_missing() {
    std::string out;
    if (run_nft({"--version"}, "", &out) != 0) {
        return "nftables (nft) is not installed (scripts/install-deps installs it): " + out;
    }
    return std::nullopt;
}

NftTable::NftTable(const std::string& chains) {
    const std::string rules = std::string("table ") + TABLE + " {\n" + chains + "\n}\n";
    std::string out;
    if (run_nft({"-f", "-"}, rules, &out) != 0) {
        error_ = "nft refused the rules: " + out + "\n" + rules;
        return;
    }
    loaded_ = true;
}

NftTable::~NftTable() {
    remove();
}

// Safe to repeat: once the table is gone loaded_ is false, so the destructor does nothing after an
// explicit call.
void NftTable::remove() {
    if (loaded_) {
        std::string out;
        run_nft({"delete", "table", "inet", "faults"}, "", &out);
        loaded_ = false;
    }
}

std::vector<long long> NftTable::counted_packets() const {
    std::string out;
    std::vector<long long> counts;
    // Counters vanish with the table, so read them before remove(); afterwards the result is
    // empty.
    if (!loaded_ || run_nft({"list", "table", "inet", "faults"}, "", &out) != 0) {
        return counts;
    }
    for (std::size_t at = 0; (at = out.find("packets ", at)) != std::string::npos;) {
        // Skips the 8 characters of "packets ": from "counter packets 12 bytes 840" strtoll reads
        // 12 and stops at the space.
        at += 8;
        counts.push_back(std::strtoll(out.c_str() + at, nullptr, 10));
    }
    return counts;
}

long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // strtol skips the padding after the 6 characters of "VmRSS:" and stops before the
            // unit.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

void report_summary(const std::string& line) {
    std::cout << line << std::endl;
    // An empty FAULTS_SUMMARY counts as unset.
    if (const char* file = std::getenv("FAULTS_SUMMARY"); file != nullptr && *file != '\0') {
        std::ofstream(file, std::ios::app) << line << '\n';
    }
}

}  // namespace faults
