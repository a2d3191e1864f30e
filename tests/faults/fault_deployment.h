// The whole deployment (monitor, PF_Manager, dbServer on a fresh database, pdAlpha, pdBravo)
// as child processes of a network-fault scenario, on the deployment's own ports inside the
// scenario's private network namespace.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pd_process.h"
#include "temp_dir.h"

namespace faults {

class FaultDeployment {
  public:
    //! \brief Where the programs run: left to the scheduler, or placed as scripts/run
    //! places them by default (dbServer and each client on a CPU of its own, the others on
    //! the rest: scripts/lib/placement.sh's choice).
    enum class Placement { none, as_run };

    //! \brief Starts the five programs of `binDir`; `dbServerArgs` are added to dbServer's
    //! command line.  Check started() before use.
    explicit FaultDeployment(const std::string& binDir,
                             const std::vector<std::string>& dbServerArgs = {},
                             Placement placement = Placement::none);

    //! \brief The CPUs each program was placed on ("dbServer 14, pdAlpha 13, ..."), or
    //! "none".
    const std::string& placement_text() const { return placement_text_; }

    //! \brief Empty when every program started and said it was ready; else what failed.
    const std::string& start_error() const { return error_; }

    //! \brief Waits until both clients have seen dbServer and the platform manager up and
    //! printed an answer after that; false after `limit`.
    bool wait_serving(std::chrono::milliseconds limit);

    //! \brief Reads every child's output (a child whose pipe fills would block) for `d`.
    void pump_for(std::chrono::milliseconds d);
    //! \brief The same until `done` holds; false when `limit` passed first.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

    pd_test::PdProcess& client(std::size_t i) { return *clients_[i]; }
    pd_test::PdProcess& monitor() { return *monitor_; }
    pd_test::PdProcess& manager() { return *manager_; }
    pd_test::PdProcess& db() { return *db_; }

    //! \brief Names of the programs that are no longer running.
    std::vector<std::string> ended();
    //! \brief The first sanitizer report line in any program's output, or empty.
    std::string sanitizer_report() const;
    //! \brief Resident memory of each program, "name KiB, ..." for the summary lines.
    std::string rss_text() const;
    //! \brief Bytes each program has printed so far, "name bytes, ...".
    std::string output_sizes() const;
    //! \brief Resident memory (KiB) of the named program.
    long rss(const std::string& name) const;

  private:
    std::unique_ptr<pd_test::PdProcess> launch(const std::string& name,
                                               const std::vector<std::string>& args);
    std::unique_ptr<pd_test::PdProcess> start(const std::string& name,
                                              const std::vector<std::string>& args,
                                              const std::string& ready);
    std::vector<std::pair<std::string, pd_test::PdProcess*>> all() const;

    std::string bin_;
    std::string error_;
    std::map<std::string, std::string> cpus_;  // program -> its CPUs, when placed
    std::string placement_text_ = "none";
    test_support::TempDir dir_;
    std::unique_ptr<pd_test::PdProcess> monitor_, manager_, db_;
    std::unique_ptr<pd_test::PdProcess> clients_[2];
};

//! \brief Offset just past the first line holding `text` at or after `from`; npos if none.
std::size_t after_line(const std::string& output, const std::string& text, std::size_t from);

//! \brief True in the plain build (timing bounds apply), false in the sanitizer builds.
bool timing_checked();

}  // namespace faults
