// The deployment of a network-fault scenario.
#include "fault_deployment.h"

#include "build_config.h"
#include "deployment_table.h"
#include "network_namespace.h"
#include "sanitizer_report.h"

#include <cstdio>
#include <sstream>

using namespace std::chrono_literals;

namespace faults {

namespace {
using Clock = std::chrono::steady_clock;
// The sanitizer builds start slowly: room for them.
std::chrono::milliseconds scaled(std::chrono::milliseconds plain) {
    // The sanitizer builds get four times the wait: the 10 s allowed for a ready text becomes 40 s
    // there.
    return timing_checked() ? plain : plain * 4;
}
}  // namespace

bool timing_checked() {
    return test_build::timing_checked();
}

std::size_t after_line(const std::string& output, const std::string& text, std::size_t from) {
    // Passing npos straight through lets calls be chained: when an earlier search found nothing,
    // the later one finds nothing either.
    if (from == std::string::npos) {
        return std::string::npos;
    }
    const auto at = output.find(text, from);
    if (at == std::string::npos) {
        return std::string::npos;
    }
    const auto nl = output.find('\n', at);
    // A match whose line has no newline yet counts as not found, since the rest of it may still be
    // in the pipe. In "a\nPD 0 is now up\nx" the text starts at 2 and the newline is at 16, so the
    // result is 17.
    return nl == std::string::npos ? std::string::npos : nl + 1;
}

namespace {
// scripts/run's default placement of the deployment's programs on the CPUs of this process:
// program -> CPUs (the shared ones under "rest"); empty with what failed in `error`.
std::map<std::string, std::string> run_placement(std::string* error) {
    std::string command =
        "bash -c 'say() { :; }; fail() { echo \"$*\"; exit 1; }; source \"$0\"; "
        "placement_check; placement_plan x \"$@\"; for n; do echo \"$n ${placement_of[$n]}\"; "
        "done; echo \"rest $placement_rest\"' " TEST_SOURCE_DIR
        "/scripts/lib/placement.sh dbServer";
    for (const auto& c : deployment::clients) {
        command += std::string(" ") + c.PD_NAME;
    }
    std::map<std::string, std::string> cpus;
    std::string out;
    if (FILE* p = popen(command.c_str(), "r"); p != nullptr) {
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) {
            out += buf;
        }
        if (pclose(p) != 0) {
            *error = "the placement failed: " + out;
            return {};
        }
    }
    std::istringstream lines(out);
    for (std::string name, list; lines >> name && std::getline(lines, list);) {
        list.erase(0, list.find_first_not_of(' '));
        if (!list.empty()) {
            cpus[name] = list;
        }
    }
    return cpus;
}
}  // namespace

FaultDeployment::FaultDeployment(const std::string& binDir,
                                 const std::vector<std::string>& dbServerArgs, Placement placement)
    : bin_(binDir) {
    if (placement == Placement::as_run) {
        cpus_ = run_placement(&error_);
        placement_text_.clear();
        for (const auto& [name, list] : cpus_) {
            placement_text_ += (placement_text_.empty() ? "" : ", ") + name + " " + list;
        }
    }
    monitor_ = start("monitor", {}, "listening on UDP port");
    manager_ = start("PF_Manager", {}, "listening for");
    // A small table: seeding is quick, and 20000 rows outlast every scenario.
    std::vector<std::string> dbArgs{"--db", dir_.file("faults.db"), "--seed-rows", "20000"};
    dbArgs.insert(dbArgs.end(), dbServerArgs.begin(), dbServerArgs.end());
    db_ = start("dbServer", dbArgs, "serving");
    for (std::size_t i = 0; i < 2; ++i) {
        clients_[i] = launch(deployment::clients[i].PD_NAME, {});
    }
}

std::unique_ptr<pd_test::PdProcess> FaultDeployment::launch(const std::string& name,
                                                            const std::vector<std::string>& args) {
    auto where = cpus_.find(name);
    if (where == cpus_.end()) {
        where = cpus_.find("rest");
    }
    if (where == cpus_.end()) {
        return std::make_unique<pd_test::PdProcess>(bin_ + "/" + name, args);
    }
    // As scripts/run: taskset at the start, every thread inherits it.
    std::vector<std::string> placed{"-c", where->second, bin_ + "/" + name};
    placed.insert(placed.end(), args.begin(), args.end());
    return std::make_unique<pd_test::PdProcess>("/usr/bin/taskset", placed);
}

std::unique_ptr<pd_test::PdProcess> FaultDeployment::start(const std::string& name,
                                                           const std::vector<std::string>& args,
                                                           const std::string& ready) {
    auto p = launch(name, args);
    if (!p->wait_for_text(ready, 0, scaled(10000ms))) {
        error_ += name + " did not say \"" + ready + "\":\n" + p->output() + "\n";
    }
    return p;
}

std::vector<std::pair<std::string, pd_test::PdProcess*>> FaultDeployment::all() const {
    // The pointers are borrowed from the members, and the list is built anew on each call. Its
    // order also decides which program sanitizer_report() looks at first.
    return {{"monitor", monitor_.get()},
            {"PF_Manager", manager_.get()},
            {"dbServer", db_.get()},
            {deployment::clients[0].PD_NAME, clients_[0].get()},
            {deployment::clients[1].PD_NAME, clients_[1].get()}};
}

void FaultDeployment::pump_for(std::chrono::milliseconds d) {
    // The condition never holds, so the limit alone ends the loop.
    pump_until([] { return false; }, d);
}

bool FaultDeployment::pump_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
        // Every child is read in each round, whichever one the caller waits for, so that none
        // blocks on a full pipe.
        for (auto& [name, p] : all()) {
            if (p != nullptr) {
                p->pump(2ms);
            }
        }
        // The condition is tested before the clock, so one that came true in the last round still
        // counts, and even a limit of zero reads each child once.
        if (done()) {
            return true;
        }
        if (Clock::now() >= until) {
            return false;
        }
    }
}

bool FaultDeployment::wait_serving(std::chrono::milliseconds limit) {
    // The answer must come after the later of the two "up" lines: if they end at 120 and 300, a
    // response at 200 does not count. npos is the largest value, so a line still incomplete makes
    // the maximum npos, which after_line() passes on.
    auto serving = [](const std::string& out) {
        const auto up =
            std::max(after_line(out, "PD 1 is now up", 0), after_line(out, "PD 0 is now up", 0));
        return out.find("PD 1 is now up") != std::string::npos &&
               out.find("PD 0 is now up") != std::string::npos &&
               after_line(out, "Response: ", up) != std::string::npos;
    };
    // The limit is scaled here, so callers give the time meant for the plain build.
    return pump_until(
        [&] { return serving(clients_[0]->output()) && serving(clients_[1]->output()); },
        scaled(limit));
}

std::vector<std::string> FaultDeployment::ended() {
    std::vector<std::string> gone;
    for (auto& [name, p] : all()) {
        // A program without a process object is listed as ended too.
        if (p == nullptr || !p->running()) {
            gone.push_back(name);
        }
    }
    return gone;
}

std::string FaultDeployment::sanitizer_report() const {
    for (const auto& [name, p] : all()) {
        if (p == nullptr) {
            continue;
        }
        if (const auto report = test_support::sanitizer_report(p->output(), 4000)) {
            return name + ": " + *report;
        }
    }
    return "";
}

long FaultDeployment::rss(const std::string& name) const {
    for (const auto& [n, p] : all()) {
        if (n == name && p != nullptr) {
            return rss_kib(p->pid());
        }
    }
    // -1 stands for a name that is not in the deployment, or one without a process.
    return -1;
}

std::string FaultDeployment::output_sizes() const {
    std::string out;
    for (const auto& [name, p] : all()) {
        out += (out.empty() ? "" : ", ") + name + " " + std::to_string(p ? p->output().size() : 0);
    }
    return out;
}

std::string FaultDeployment::rss_text() const {
    std::string out;
    for (const auto& [name, p] : all()) {
        out += (out.empty() ? "" : ", ") + name + " " + std::to_string(p ? rss_kib(p->pid()) : -1) +
               " KiB";
    }
    return out;
}

}  // namespace faults
