// test_netns: how the tests that use the deployment's fixed ports run, and the holder that
// proves they never touch the host's.
//
//   test_netns run [--deployment-ports] [--host-network] COMMAND [ARG...]
//       Runs COMMAND (a test) in a network namespace of its own with its loopback up, in a
//       PID namespace and a mount namespace of its own (/proc of the new PID namespace, and
//       a private /tmp, /run/netns and /run/pdsplit: the files, named namespaces and set-ups a
//       test makes are its own).  Whatever ends the test (its end, ctest's time-out, SIGTERM,
//       SIGINT or SIGHUP to this launcher, the death of ctest itself), every process it started
//       ends with it: the PID namespace's first process dies, and the kernel kills the rest.  Not
//       root: the test runs on this host's network in a process group of its own; with
//       --deployment-ports (it uses the deployment's ports), if one of them is held there, it
//       is skipped (exit 77) with one line naming the port.  Its exit status is the test's.
//       --host-network keeps the host's network (a test that needs the Debian mirror, and
//       keeps its programs in namespaces of its own): the PID and mount namespaces only.
//   test_netns hold PIDFILE
//       Holds every deployment port (UDP and TCP, all addresses) on this host's network in a
//       process of its own that lives until `release`, or until the ctest run that started
//       it ends; a port already held by another process stays held by it.  Not root: says
//       why there is nothing to prove and exits 77.
//   test_netns release PIDFILE
//       Ends the holder, and fails if it ended before.
//
// The deployment's ports come from the table (DEPLOYMENT_UDP_PORTS, DEPLOYMENT_TCP_PORTS).
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSkip = 77;

struct Port {
    int type;  // SOCK_DGRAM or SOCK_STREAM
    int number;
};

std::vector<Port> deployment_ports() {
    std::vector<Port> ports;
    for (auto [type, list] : {std::pair{SOCK_DGRAM, DEPLOYMENT_UDP_PORTS},
                              std::pair{SOCK_STREAM, DEPLOYMENT_TCP_PORTS}}) {
        std::stringstream in(list);
        std::string item;
        while (std::getline(in, item, ',')) {
            ports.push_back({type, std::stoi(item)});
        }
    }
    return ports;
}

const char* protocol(const Port& p) {
    return p.type == SOCK_DGRAM ? "UDP" : "TCP";
}

// A socket bound to the port on every address (-1 and errno where it cannot be had).
int bind_port(const Port& p) {
    const int fd = socket(AF_INET, p.type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(p.number));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (p.type == SOCK_STREAM && listen(fd, 1) != 0)) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

void die(const std::string& what) {
    std::fprintf(stderr, "test_netns: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// The loopback of a fresh network namespace is down: up, as `ip link set lo up`.
void loopback_up() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        die("reading the loopback's flags");
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
        die("bringing the loopback up");
    }
    close(fd);
}

// A fresh tmpfs on `path` in this mount namespace: what the test puts there is its own, and
// goes with it.
void private_folder(const char* path, const char* mode) {
    mkdir(path, 0755);  // on the host: an empty folder to mount on, if it is not there yet
    if (mount("tmpfs", path, "tmpfs", 0, mode) != 0) {
        die(std::string("mounting a private ") + path);
    }
}

// A private /tmp that still shows the folders of the host's /tmp the test itself lives in
// (a checkout or build below /tmp, the test's working folder): each is bound back in.
void private_tmp(const std::vector<std::string>& needed) {
    std::vector<std::pair<std::string, int>> kept;
    for (const std::string& path : needed) {
        if (path.rfind("/tmp/", 0) != 0) {
            continue;
        }
        const std::string top = "/tmp/" + path.substr(5, path.find('/', 5) - 5);
        bool known = false;
        for (const auto& k : kept) {
            known = known || k.first == top;
        }
        const int fd = known ? -1 : open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            kept.emplace_back(top, fd);
        }
    }
    private_folder("/tmp", "mode=1777");
    for (const auto& [top, fd] : kept) {
        mkdir(top.c_str(), 0755);
        const std::string from = "/proc/self/fd/" + std::to_string(fd);
        if (mount(from.c_str(), top.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            die("binding " + top + " into the private /tmp");
        }
        close(fd);
    }
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
}

volatile sig_atomic_t g_child = 0;

// SIGTERM, SIGINT, SIGHUP to the launcher: the test's whole tree goes at once.
void kill_child(int sig) {
    if (g_child > 0) {
        kill(g_child, SIGKILL);
    }
    signal(sig, SIG_DFL);
}

void on_end_signals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }
}

// Dies with the parent (ctest, or the launcher).  The parent of a PID namespace's first
// process is outside it: getppid() says 0 there while it lives.
void die_with_parent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const pid_t now = getppid();
    if (now != parent && now != 0) {
        _exit(1);  // it died before the call
    }
}

// The end signals wait while a child is forked, so that the handler knows whom to kill; the
// child lets them through again before anything else.
sigset_t block_end_signals() {
    sigset_t end, old;
    sigemptyset(&end);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&end, sig);
    }
    sigprocmask(SIG_BLOCK, &end, &old);
    return old;
}

// The namespace's first process: starts the test and reaps every orphan until the test
// ends, then ends with its status, which ends every process left in the namespace.
[[noreturn]] void namespace_init(char** command) {
    const pid_t test = fork();
    if (test < 0) {
        die("fork");
    }
    if (test == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execvp(command[0], command);
        std::fprintf(stderr, "test_netns: cannot run %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid == test) {
            _exit(exit_code_of(status));
        }
        if (pid < 0 && errno != EINTR) {
            _exit(1);
        }
    }
}

// Not root: the host's network.  A held deployment port skips the test with one line.
int run_on_host(char** command, bool deployment_ports_used) {
    bool listing = false;
    for (char** a = command; *a; ++a) {
        listing = listing || std::strcmp(*a, "--gtest_list_tests") == 0;
    }
    if (deployment_ports_used && !listing) {
        for (const Port& p : deployment_ports()) {
            const int fd = bind_port(p);
            if (fd < 0 && errno == EADDRINUSE) {
                std::printf(
                    "SKIP: not root, so this test runs on the host's network, where %s port %d "
                    "of the deployment is held by another process (run the suite as root: each "
                    "such test gets a network namespace of its own)\n",
                    protocol(p), p.number);
                return kSkip;
            }
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    // A process group of its own, killed whole when the launcher is ended by a signal.
    const pid_t self = getpid();
    const sigset_t old = block_end_signals();
    const pid_t child = fork();
    if (child < 0) {
        die("fork");
    }
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        setpgid(0, 0);
        die_with_parent(self);
        execvp(command[0], command);
        std::fprintf(stderr, "test_netns: cannot run %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(child, child);
    g_child = -child;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return exit_code_of(status);
}

int run(char** command) {
    bool deployment_ports_used = false;
    bool host_network = false;
    for (; command[0] && command[0][0] == '-' && command[0][1] == '-'; ++command) {
        if (std::strcmp(command[0], "--deployment-ports") == 0) {
            deployment_ports_used = true;
        } else if (std::strcmp(command[0], "--host-network") == 0) {
            host_network = true;
        } else {
            break;
        }
    }
    if (!command[0]) {
        std::fprintf(stderr, "test_netns run: no command\n");
        return 2;
    }
    const pid_t ctest = getppid();
    die_with_parent(ctest);
    on_end_signals(kill_child);
    if (geteuid() != 0) {
        return run_on_host(command, deployment_ports_used);
    }
    if (unshare((host_network ? 0 : CLONE_NEWNET) | CLONE_NEWNS | CLONE_NEWPID) != 0) {
        die("unshare of the network, mount and PID namespaces");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        die("making the mounts private");
    }
    if (!host_network) {
        loopback_up();
    }
    const pid_t self = getpid();
    const sigset_t old = block_end_signals();
    const pid_t init = fork();
    if (init < 0) {
        die("fork");
    }
    if (init == 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        die_with_parent(self);
        if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            die("mounting /proc of the new PID namespace");
        }
        // Where the test's scripts keep state under the name of a pid (scripts/run, the
        // PostgreSQL folders, the split set-ups) and sweep that of pids no longer alive:
        // private, since the pids of other tests' PID namespaces are not seen from this one.
        char cwd[4096];
        private_tmp({command[0] == nullptr ? std::string() : std::string(command[0]),
                     getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(),
                     TEST_NETNS_SOURCE_DIR, TEST_NETNS_BINARY_DIR});
        private_folder("/run/netns", "mode=0755");    // `ip netns add` names
        private_folder("/run/pdsplit", "mode=0755");  // scripts/lib/split-net.sh's set-ups
        namespace_init(command);
    }
    g_child = init;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    int status = 0;
    while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    return exit_code_of(status);
}

// The holder: binds every port it can and lives until SIGTERM or ctest's end.
[[noreturn]] void hold(const std::string& pidfile, pid_t ctest, int ready_fd) {
    std::vector<int> held;
    int taken = 0;
    for (const Port& p : deployment_ports()) {
        const int fd = bind_port(p);
        if (fd >= 0) {
            held.push_back(fd);
        } else if (errno == EADDRINUSE) {
            ++taken;
        } else {
            die(std::string("binding ") + protocol(p) + " port " + std::to_string(p.number));
        }
    }
    const int ctest_fd = static_cast<int>(syscall(SYS_pidfd_open, ctest, 0));
    if (ctest_fd < 0) {
        die("pidfd_open of ctest");
    }
    std::ofstream(pidfile) << getpid() << '\n';
    const std::string line = "holding " + std::to_string(held.size()) +
                             " of the deployment's ports on this host's network (" +
                             std::to_string(taken) + " held by other processes already)\n";
    if (write(ready_fd, line.data(), line.size()) < 0) {
        _exit(1);
    }
    close(ready_fd);
    pollfd wait{ctest_fd, POLLIN, 0};
    while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
    }
    _exit(0);  // ctest ended without the release
}

int start_holder(const std::string& pidfile) {
    if (geteuid() != 0) {
        std::printf(
            "SKIP: not root: the tests that use the deployment's ports run on this host's "
            "network, so its ports are not held against them\n");
        return kSkip;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        die("pipe");
    }
    const pid_t ctest = getppid();
    const pid_t holder = fork();
    if (holder < 0) {
        die("fork");
    }
    if (holder == 0) {
        close(ready[0]);
        setsid();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);  // ctest waits for the end of the test's output
        dup2(null, STDERR_FILENO);
        hold(pidfile, ctest, ready[1]);
    }
    close(ready[1]);
    char buffer[256];
    const ssize_t n = read(ready[0], buffer, sizeof buffer);
    if (n <= 0) {
        std::fprintf(stderr, "test_netns: the port holder ended before it held the ports\n");
        return 1;
    }
    std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
    return 0;
}

int release_holder(const std::string& pidfile) {
    std::ifstream in(pidfile);
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0) {
        std::printf("no port holder (%s): nothing to release\n", pidfile.c_str());
        return 0;
    }
    std::remove(pidfile.c_str());
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
    if (comm != "test_netns" || kill(pid, SIGKILL) != 0) {
        std::fprintf(stderr,
                     "test_netns: the port holder (pid %d) ended before the port tests did: "
                     "their run did not prove they keep off the host's ports\n",
                     static_cast<int>(pid));
        return 1;
    }
    std::printf("released the deployment's ports (holder pid %d)\n", static_cast<int>(pid));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run" && argc > 2) {
        return run(argv + 2);
    }
    if (mode == "hold" && argc == 3) {
        return start_holder(argv[2]);
    }
    if (mode == "release" && argc == 3) {
        return release_holder(argv[2]);
    }
    std::fprintf(stderr,
                 "usage: test_netns run [--deployment-ports] [--host-network] COMMAND [ARG...] | "
                 "hold PIDFILE | "
                 "release PIDFILE\n");
    return 2;
}
