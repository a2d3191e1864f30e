// The five programs started as systemd starts a unit of Type=notify with WatchdogSec=: a
// notification socket of the test's own in NOTIFY_SOCKET, WATCHDOG_USEC set.  Each says once
// that it is ready, then gives signs of life (WATCHDOG=1) with a one-line state; a stopped
// dbServer gives none, while the clients, whose Ticks still end (in time-outs), go on and
// say what they wait for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "deployment_table.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "temp_dir.h"

using namespace std::chrono_literals;
using pd_test::PdProcess;

namespace {

const std::string BIN = TEST_BIN_DIR;

// What one program told the socket, in order.
struct Told {
    std::vector<std::string> messages;
    int ready = 0;
    int alive = 0;
    std::string state;  // the last STATUS=
};

// The service manager's end: a unix datagram socket that learns each sender's pid.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        std::strncpy(at.sun_path, path.c_str(), sizeof at.sun_path - 1);
        const int on = 1;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
            ADD_FAILURE() << "no notification socket at " << path << ": " << std::strerror(errno);
        }
    }
    ~NotifySocket() { close(fd_); }

    // Every message waiting now, to the program of its sender's pid.
    void drain(const std::map<pid_t, std::string>& program, std::map<std::string, Told>* told) {
        for (;;) {
            char text[4096];
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
            iovec part{text, sizeof text - 1};
            msghdr m{};
            m.msg_iov = &part;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(fd_, &m, MSG_DONTWAIT);
            if (n < 0) {
                return;
            }
            text[n] = '\0';
            pid_t pid = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                    ucred who{};
                    std::memcpy(&who, CMSG_DATA(c), sizeof who);
                    pid = who.pid;
                }
            }
            const auto p = program.find(pid);
            Told& t = (*told)[p == program.end() ? "pid " + std::to_string(pid) : p->second];
            const std::string message = text;
            t.messages.push_back(message);
            t.ready += message.find("READY=1") != std::string::npos;
            t.alive += message.find("WATCHDOG=1") != std::string::npos;
            const auto status = message.find("STATUS=");
            if (status != std::string::npos) {
                t.state = message.substr(status + 7, message.find('\n', status) - status - 7);
            }
        }
    }

  private:
    int fd_ = -1;
};

class ServiceNotify : public testing::Test {
  protected:
    void SetUp() override {
        for (int port : peer_test::held_deployment_ports()) {
            ADD_FAILURE() << "UDP port " << port << " is held by another process";
        }
        // As systemd sets them for a unit with WatchdogSec=1s; the programs inherit them.
        setenv("NOTIFY_SOCKET", socket_path_.c_str(), 1);
        setenv("WATCHDOG_USEC", "1000000", 1);
        start("monitor", {});
        start("PF_Manager", {});
        start("dbServer", {"--db", dir_.file("notify.db"), "--seed-rows", "20000"});
        for (int c = 0; c < deployment::CLIENT_COUNT; ++c) {
            start(deployment::clients[c].PD_NAME, {});
        }
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
    }

    void start(const std::string& name, const std::vector<std::string>& args) {
        processes_.push_back(std::make_unique<PdProcess>(BIN + "/" + name, args));
        program_[processes_.back()->pid()] = name;
    }
    PdProcess& process(const std::string& name) {
        for (auto& p : processes_) {
            if (program_[p->pid()] == name) {
                return *p;
            }
        }
        throw std::runtime_error("no " + name);
    }

    // Reads the socket and every program's output until `done` holds or `limit` passes.
    bool collect_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        std::vector<std::unique_ptr<PdProcess>*> all;
        for (auto& p : processes_) {
            all.push_back(&p);
        }
        return pd_test::pump_all_until(
            all,
            [&] {
                socket_.drain(program_, &told_);
                return done();
            },
            limit, 10ms);
    }
    void collect_for(std::chrono::milliseconds d) {
        collect_until([] { return false; }, d);
    }

    std::string report() {
        std::string out;
        for (const auto& [name, t] : told_) {
            out += name + ": " + std::to_string(t.ready) + " READY, " + std::to_string(t.alive) +
                   " WATCHDOG, state '" + t.state + "'\n";
        }
        return out;
    }

    test_support::TempDir dir_;
    const std::string socket_path_ = dir_.file("notify");
    NotifySocket socket_{socket_path_};
    std::vector<std::unique_ptr<PdProcess>> processes_;
    std::map<pid_t, std::string> program_;
    std::map<std::string, Told> told_;
};

const std::vector<std::string>& clients() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int c = 0; c < deployment::CLIENT_COUNT; ++c) {
            n.emplace_back(deployment::clients[c].PD_NAME);
        }
        return n;
    }();
    return names;
}

TEST_F(ServiceNotify, ReadyOnceThenAliveOnlyWhileTheWorkGoesOn) {
    std::vector<std::string> all{"monitor", "PF_Manager", "dbServer"};
    all.insert(all.end(), clients().begin(), clients().end());
    // Every program ready, then alive; every client with answers in its state.
    const bool answered = collect_until(
        [&] {
            for (const auto& name : all) {
                if (told_[name].alive < 3) {
                    return false;
                }
            }
            for (const auto& name : clients()) {
                if (told_[name].state.find("running: 0 answers") != std::string::npos ||
                    told_[name].state.find("running: ") != 0) {
                    return false;
                }
            }
            return true;
        },
        30000ms);
    ASSERT_TRUE(answered) << report();
    for (const auto& name : all) {
        const Told& t = told_[name];
        EXPECT_EQ(t.ready, 1) << name << "\n" << report();
        std::size_t ready = 0;
        while (ready < t.messages.size() &&
               t.messages[ready].find("READY=1") == std::string::npos) {
            EXPECT_EQ(t.messages[ready].find("WATCHDOG=1"), std::string::npos)
                << name << ": alive before ready";
            ++ready;
        }
    }
    EXPECT_EQ(told_.size(), all.size()) << "a message from a pid of no program:\n" << report();

    // dbServer stopped: not a sign from it; the clients' Ticks end in time-outs, and they
    // go on and say what they wait for.
    PdProcess& db = process("dbServer");
    db.send_signal(SIGSTOP);
    collect_for(300ms);  // what it sent before it stopped
    std::map<std::string, int> before;
    for (const auto& name : all) {
        before[name] = told_[name].alive;
    }
    collect_for(2500ms);
    EXPECT_EQ(told_["dbServer"].alive, before["dbServer"]) << "a stopped dbServer seemed alive";
    for (const auto& name : clients()) {
        EXPECT_GE(told_[name].alive, before[name] + 2) << name << "\n" << report();
        EXPECT_NE(told_[name].state.find("waiting for dbServer's answers"), std::string::npos)
            << name << ": " << told_[name].state;
    }
    db.send_signal(SIGCONT);
    EXPECT_TRUE(collect_until([&] { return told_["dbServer"].alive > before["dbServer"]; }, 5000ms))
        << report();
}

}  // namespace
