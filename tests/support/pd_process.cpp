// Child process with its output on a pipe, for the process-level tests.
#include "pd_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Starts a program with its standard output and error joined on one pipe, gathers what it prints,
// and ends and reaps it. Reads go through fill(), which appends to output_; read_line and
// wait_for_line move lineStart_ through that text, while wait_for_text and after_line search it by
// offset and consume nothing. The exit is recorded by reap(), whose status_ tells the other
// methods that the pid must no longer be used. The waiting calls turn their limit into a deadline,
// so repeated short reads share one budget.
extern char** environ;

namespace pd_test {

namespace {
using Clock = std::chrono::steady_clock;

// Clamped at zero because poll() takes a negative timeout as no limit. Fractions are cut off, so
// 0.9 ms left counts as expired.
std::chrono::milliseconds left(Clock::time_point deadline) {
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return d.count() > 0 ? d : std::chrono::milliseconds(0);
}
}  // namespace

PdProcess::PdProcess(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    // Close-on-exec keeps the original descriptors out of spawned programs; the dup2 copies at 1
    // and 2 lack the flag and stay open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);

    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    // Pointers into argvText, which must not grow or go away until posix_spawn has returned.
    std::vector<char*> argv;
    for (auto& a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // A process group of its own, whose parent (this test) is outside it in the same
    // session: never an orphaned group, so a test may stop the child (SIGSTOP) without the
    // kernel hanging it up when some other process of the test run's group exits meanwhile.
    // It still ends with the test: its output pipe closes, and the destructor kills it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end left open, the pipe would never report its end.
    close(fds[1]);
    if (rc != 0) {
        // The destructor does not run when the constructor throws, so the read end is closed here.
        close(fds[0]);
        throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(rc));
    }
    fd_ = fds[0];
}

PdProcess::~PdProcess() {
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool PdProcess::fill(std::chrono::milliseconds limit) {
    if (eof_) {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(limit.count()));
    if (n <= 0) {
        return false;
    }
    char buf[4096];
    const ssize_t got = read(fd_, buf, sizeof buf);
    if (got <= 0) {
        // An interrupted read may be tried again; end of file or another error ends reading for
        // good.
        eof_ = got == 0 || errno != EINTR;
        return false;
    }
    output_.append(buf, static_cast<std::size_t>(got));
    return true;
}

void PdProcess::pump(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Reads what is there at once; waits for more only while the limit lasts.
    while (!eof_) {
        // The limit counts only when a read brings nothing, so even a limit of 0 drains what is
        // waiting.
        if (!fill(left(deadline)) && left(deadline).count() == 0) {
            return;
        }
    }
}

std::optional<std::string> PdProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Buffered text is searched before the time is checked, so a zero limit still yields a
        // line already read. From "ab\ncd" it returns "ab" and sets lineStart_ to 3; "cd" is not
        // returned without its newline, even at the end of output.
        const auto nl = output_.find('\n', lineStart_);
        if (nl != std::string::npos) {
            std::string line = output_.substr(lineStart_, nl - lineStart_);
            lineStart_ = nl + 1;
            return line;
        }
        if (eof_ || left(deadline).count() == 0) {
            return std::nullopt;
        }
        fill(left(deadline));
    }
}

std::optional<std::string> PdProcess::wait_for_line(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Lines that do not match are consumed too, though they stay in output().
    while (auto line = read_line(left(deadline))) {
        if (match(*line)) {
            return line;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> PdProcess::wait_for_text(const std::string& needle, std::size_t from,
                                                    std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Searches again from `from` after each read, so a needle split across two reads is found.
        const auto at = output_.find(needle, from);
        if (at != std::string::npos) {
            return at + needle.size();
        }
        if (eof_ || left(deadline).count() == 0) {
            return std::nullopt;
        }
        fill(left(deadline));
    }
}

bool PdProcess::reap(bool block) {
    // A child can be waited for only once; later calls rely on the stored status.
    if (status_) {
        return true;
    }
    int st = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        status_ = st;
        return true;
    }
    return false;
}

bool PdProcess::running() {
    return !reap(false);
}

void PdProcess::send_signal(int sig) const {
    if (!status_ && pid_ > 0) {
        kill(pid_, sig);
    }
}

int PdProcess::stop(std::chrono::milliseconds grace) {
    if (!status_) {
        send_signal(SIGTERM);
        const auto deadline = Clock::now() + grace;
        while (!reap(false) && left(deadline).count() > 0) {
            usleep(10000);
        }
        if (!status_) {
            send_signal(SIGKILL);
            reap(true);
        }
    }
    // The child is gone: collect what is left in the pipe.
    while (fill(std::chrono::milliseconds(200))) {
    }
    // The raw wait status, to be decoded with WIFEXITED and its kin.
    return *status_;
}

// Takes pointers to the owners, so a process may be reset or replaced between rounds; empty ones
// are skipped. `done` is tested after each full round, at least once: three quiet processes with a
// 20 ms slice put about 60 ms between tests.
bool pump_all_until(const std::vector<std::unique_ptr<PdProcess>*>& processes,
                    const std::function<bool()>& done, std::chrono::milliseconds limit,
                    std::chrono::milliseconds slice) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
        for (auto* p : processes) {
            if (*p) {
                (*p)->pump(slice);
            }
        }
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
    }
}

std::size_t after_line(const PdProcess& p, const std::string& text, std::size_t from) {
    const auto at = p.output().find(text, from);
    if (at == std::string::npos) {
        return std::string::npos;
    }
    const auto nl = p.output().find('\n', at);
    // A line still lacking its newline counts as not found. In "a\nready 1\nb", "ready" is at 2
    // and the newline at 9, giving 10.
    return nl == std::string::npos ? std::string::npos : nl + 1;
}

}  // namespace pd_test
