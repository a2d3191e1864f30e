// The monitoring endpoint's live summary: per PD the last "$4_" line, the module state of
// its last "$3_" line and the count of its lines by kind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

class Summary {
  public:
    //! \brief Starts with a row for each client PD, so that a silent one shows too.
    Summary();

    //! \brief Counts one datagram (its escaped text).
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
    Row& row(const std::string& pd);

    std::vector<Row> rows_;
    std::size_t total_ = 0;
    std::size_t other_ = 0;  // datagrams naming no PD
};

}  // namespace monitor
