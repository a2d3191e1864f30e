// The monitoring endpoint's live summary: per PD the last "$4_" line, the module state of
// its last "$3_" line and the count of its lines by kind.  Its size is bounded whatever
// arrives: a row for each of the deployment's PDs, rows for the first few other PD names,
// and one count for the datagrams of every name after those.
#pragma once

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

    //! \brief Starts with a row for each client PD, so that a silent one shows too.
    Summary();

    //! \brief Counts one datagram (its escaped text); finds its PD's row without a scan.
    void add(std::string_view text);

    //! \brief The summary, one line per PD under a heading; every line ends in a newline.
    std::string render(long seconds) const;

  private:
    struct Row {
        std::string pd;
        std::string state;                 // from the last "$3_" line
        std::string last;                  // the last "$4_" line
        std::size_t count[3] = {0, 0, 0};  // "$3_", "$4_", "$5_"
    };
    //! The row of `pd`, or nullptr when the rows for other PDs are all taken.
    Row* row(const std::string& pd);

    std::vector<Row> rows_;                            // in order of first sight
    std::unordered_map<std::string, std::size_t> at_;  // PD name -> index into rows_
    std::size_t total_ = 0;
    std::size_t other_ = 0;     // datagrams naming no PD
    std::size_t overflow_ = 0;  // datagrams naming a PD that has no row
};

}  // namespace monitor
