// A program started as a child process for tests: its standard output and error on one
// pipe, read line by line with a time limit; signals and reaping by pid (no shell).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pd_test {

class PdProcess {
  public:
    //! \brief Starts `program` with `args` (argv[1]...); throws std::runtime_error on failure.
    explicit PdProcess(const std::string& program, const std::vector<std::string>& args = {});
    //! \brief Kills (SIGKILL) and reaps the child if it is still there.
    ~PdProcess();
    PdProcess(const PdProcess&) = delete;
    PdProcess& operator=(const PdProcess&) = delete;

    pid_t pid() const { return pid_; }

    //! \brief The next complete line (without its newline), or nothing once `limit` has
    //! passed or the output has ended.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);

    //! \brief Reads lines until one satisfies `match` and returns it; nothing after `limit`.
    std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match,
                                             std::chrono::milliseconds limit);
    //! \brief Waits until `needle` appears in the output read after byte `from` (lines
    //! without a newline of their own run into the next line, so search the raw text).
    //! Returns the offset just past it, or nothing after `limit`.
    std::optional<std::size_t> wait_for_text(const std::string& needle, std::size_t from,
                                             std::chrono::milliseconds limit);

    //! \brief Everything read from the child so far.
    const std::string& output() const { return output_; }
    //! \brief Reads what is there now and whatever arrives within `limit` into output();
    //! call it while busy elsewhere so the child never blocks on a full pipe.
    void pump(std::chrono::milliseconds limit);

    //! \brief True while the child has not exited (reaps it when it has).
    bool running();
    void send_signal(int sig) const;
    //! \brief SIGTERM, then SIGKILL if it is still there after `grace`; returns the wait
    //! status of the reaped child.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    //! \brief Wait status of the reaped child, if it has been reaped.
    std::optional<int> wait_status() const { return status_; }

  private:
    bool fill(std::chrono::milliseconds limit);  // one read; false on end or time-out
    bool reap(bool block);

    pid_t pid_ = -1;
    int fd_ = -1;
    bool eof_ = false;
    std::string output_;
    std::size_t lineStart_ = 0;  // start of the first line read_line has not returned yet
    std::optional<int> status_;
};

//! \brief Pumps every process of `processes` that is there, `slice` each in turn, until `done`
//! holds or `limit` has passed (a child whose pipe fills would block); returns whether it held.
bool pump_all_until(const std::vector<std::unique_ptr<PdProcess>*>& processes,
                    const std::function<bool()>& done, std::chrono::milliseconds limit,
                    std::chrono::milliseconds slice);

//! \brief Offset just past the first line of `p`'s output that holds `text` at or after
//! `from`; npos if none.
std::size_t after_line(const PdProcess& p, const std::string& text, std::size_t from);

}  // namespace pd_test
