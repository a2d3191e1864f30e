// The monitoring endpoint's live summary: per PD the last "$4_" line, the module state of
// its last "$3_" line, the count of its lines by kind and when it was last heard (a PD
// unheard for longer than the silence limit is marked silent).  Its size is bounded whatever
// arrives: a row for each of the deployment's PDs, rows for the first few other PD names,
// and one count for the datagrams of every name after those.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace monitor {

class Summary {
  public:
    //! Rows for PD names beyond the deployment's ("GENERIC" is one).
    static constexpr std::size_t OTHER_PDS_MAX = 16;
    //! A longer PD name gets no row of its own.
    static constexpr std::size_t PD_NAME_MAX = 64;
    //! The kept part of a module state and of the last "$4_" line.
    static constexpr std::size_t STATE_MAX = 32;
    static constexpr std::size_t LAST_LINE_WIDTH = 120;  // one row on a terminal line or so

    using Clock = std::chrono::steady_clock;

    //! \brief Starts with a row for each client PD, so that a silent one shows too; a PD
    //! unheard for longer than `silent_after` is marked silent.
    explicit Summary(Clock::duration silent_after = std::chrono::seconds(15));

    //! \brief Counts one datagram (its escaped text) received at `now`; finds its PD's row
    //! without a scan.
    void add(std::string_view text, Clock::time_point now = Clock::now());

    //! \brief The summary, one line per PD under a heading; every line ends in a newline.
    //! Each row says "up", "SILENT" or "never heard" and the age of the PD's last line.
    std::string render(long seconds, Clock::time_point now = Clock::now()) const;

    //! \brief One line for each deployment PD that fell silent or spoke again since the
    //! last call ("pdBravo is silent: nothing received for 15 s").
    std::vector<std::string> silence_changes(Clock::time_point now);

  private:
    struct Row {
        std::string pd;
        std::string state;                 // from the last "$3_" line
        std::string last;                  // the last "$4_" line
        std::size_t count[3] = {0, 0, 0};  // "$3_", "$4_", "$5_"
        Clock::time_point heard{};         // receipt of its last datagram
        bool heard_once = false;
        bool silent = false;  // as last told by silence_changes
    };
    //! The row of `pd`, or nullptr when the rows for other PDs are all taken.
    Row* row(const std::string& pd);

    Clock::duration silent_after_;
    std::vector<Row> rows_;                            // in order of first sight
    std::unordered_map<std::string, std::size_t> at_;  // PD name -> index into rows_
    std::size_t total_ = 0;
    std::size_t other_ = 0;     // datagrams naming no PD
    std::size_t overflow_ = 0;  // datagrams naming a PD that has no row
};

}  // namespace monitor
