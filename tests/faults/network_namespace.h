// What the network-fault scenarios stand on: a private network namespace of the test process
// (its own loopback, so the deployment's fixed ports and the nftables rules touch nobody
// else), nftables rules in it, and one summary line per scenario.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace faults {

//! \brief Moves the calling process into a network namespace of its own with the loopback
//! up; the children it starts afterwards share it.  Returns why not, when that fails (not
//! root, no unshare): the caller skips with that line.
std::optional<std::string> enter_private_network();

//! \brief A table of nftables rules ("table inet faults"), loaded in the constructor and
//! deleted in the destructor or by remove().  `chains` is the table's body.
class NftTable {
  public:
    explicit NftTable(const std::string& chains);
    ~NftTable();
    NftTable(const NftTable&) = delete;
    NftTable& operator=(const NftTable&) = delete;

    //! \brief Empty when the rules are loaded; otherwise what nft said.
    const std::string& error() const { return error_; }
    void remove();
    //! \brief The packets counted by the table's counters, in the order of the rules.
    std::vector<long long> counted_packets() const;

  private:
    bool loaded_ = false;
    std::string error_;
};

//! \brief Why nftables cannot be used here (no nft program), or nothing.
std::optional<std::string> nft_missing();

//! \brief Resident memory of process `pid` in KiB (VmRSS), -1 when it cannot be read.
long rss_kib(pid_t pid);

//! \brief Prints one scenario's summary line and appends it to the file that
//! FAULTS_SUMMARY names, if set, so that the stage can show every scenario's line at its end.
void report_summary(const std::string& line);

}  // namespace faults
