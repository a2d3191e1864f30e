// The split deployment's network namespaces for the tests: made and removed with
// scripts/lib/split-net.sh (the script that scripts/run --split uses), programs started
// inside them, datagrams sent from inside them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pd_process.h"

namespace split_test {

inline const std::string PEERS_ADDR = SPLIT_PEERS_ADDR;
inline const std::string CLIENTS_ADDR = SPLIT_CLIENTS_ADDR;
inline const std::string STRANGER_ADDR = SPLIT_STRANGER_ADDR;
inline const std::string CLIENTS_BIN = SPLIT_CLIENTS_BIN_DIR;
inline const std::string PEERS_BIN = TEST_BIN_DIR;

//! \brief How the link between the peers and the clients behaves.
struct Link {
    std::string delay;      // "MS[+JITTER]" each way; empty: no delay (a veth pair)
    std::string loss;       // percent of the UDP packets lost each way; empty: none
    bool stranger = false;  // a third namespace on a second link off the clients'
    bool tunnel = false;    // the deployment's WireGuard link over the veth (split-net.sh --tunnel)
};

//! \brief Why this host cannot run a test over `link` (not root, a tool missing), or
//! empty when it can.
std::string unavailable(const Link& link);

//! \brief The full path of a program found on PATH or in the system directories; empty if
//! there is none.
std::string find_program(const std::string& name);

//! \brief The namespaces of one test process, removed again by the destructor.
class SplitNet {
  public:
    //! \brief Makes them; throws std::runtime_error with the script's output on failure.
    explicit SplitNet(const Link& link);
    ~SplitNet();
    SplitNet(const SplitNet&) = delete;
    SplitNet& operator=(const SplitNet&) = delete;

    //! \brief The name of the namespace of `role`: "peers", "clients" or "stranger".
    std::string ns(const std::string& role) const;

    //! \brief Starts `program` with `args` inside the namespace of `role`.
    std::unique_ptr<pd_test::PdProcess> start(const std::string& role, const std::string& program,
                                              const std::vector<std::string>& args = {}) const;

    //! \brief Sends one datagram from `from`:`from_port` inside the namespace of `role` to
    //! `to`:`to_port`, out of `device` when one is named; false when that fails.
    bool send_from(const std::string& role, const std::string& from, int from_port,
                   const std::string& to, int to_port, const std::vector<unsigned char>& bytes,
                   const std::string& device = "") const;

    //! \brief Runs `command` in the namespace of `role` beside its end of the tunnel (its
    //! wireguard-go's folder in place of /run/wireguard) and returns its output.
    std::string tunnel_exec(const std::string& role, const std::vector<std::string>& command) const;

  private:
    std::string owner_;
};

//! \brief Namespaces and links of this process's that are still there (after a SplitNet
//! has gone, none): lines of `ip netns list` and of the devices in this namespace.
std::vector<std::string> leftovers(const std::string& owner);

}  // namespace split_test
