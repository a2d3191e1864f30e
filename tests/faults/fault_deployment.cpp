// The deployment of a network-fault scenario.
#include "fault_deployment.h"

#include "build_config.h"
#include "deployment_table.h"
#include "network_namespace.h"
#include "sanitizer_report.h"

using namespace std::chrono_literals;

namespace faults {

namespace {
using Clock = std::chrono::steady_clock;
// The sanitizer builds start slowly: room for them.
std::chrono::milliseconds scaled(std::chrono::milliseconds plain) {
    return timing_checked() ? plain : plain * 4;
}
}  // namespace

bool timing_checked() {
    return test_build::timing_checked();
}

std::size_t after_line(const std::string& output, const std::string& text, std::size_t from) {
    if (from == std::string::npos) {
        return std::string::npos;
    }
    const auto at = output.find(text, from);
    if (at == std::string::npos) {
        return std::string::npos;
    }
    const auto nl = output.find('\n', at);
    return nl == std::string::npos ? std::string::npos : nl + 1;
}

FaultDeployment::FaultDeployment(const std::string& binDir,
                                 const std::vector<std::string>& dbServerArgs)
    : bin_(binDir) {
    monitor_ = start("monitor", {}, "listening on UDP port");
    manager_ = start("PF_Manager", {}, "listening for");
    // A small table: seeding is quick, and 20000 rows outlast every scenario.
    std::vector<std::string> dbArgs{"--db", dir_.file("faults.db"), "--seed-rows", "20000"};
    dbArgs.insert(dbArgs.end(), dbServerArgs.begin(), dbServerArgs.end());
    db_ = start("dbServer", dbArgs, "serving");
    for (std::size_t i = 0; i < 2; ++i) {
        clients_[i] =
            std::make_unique<pd_test::PdProcess>(bin_ + "/" + deployment::clients[i].PD_NAME);
    }
}

std::unique_ptr<pd_test::PdProcess> FaultDeployment::start(const std::string& name,
                                                           const std::vector<std::string>& args,
                                                           const std::string& ready) {
    auto p = std::make_unique<pd_test::PdProcess>(bin_ + "/" + name, args);
    if (!p->wait_for_text(ready, 0, scaled(10000ms))) {
        error_ += name + " did not say \"" + ready + "\":\n" + p->output() + "\n";
    }
    return p;
}

std::vector<std::pair<std::string, pd_test::PdProcess*>> FaultDeployment::all() const {
    return {{"monitor", monitor_.get()},
            {"PF_Manager", manager_.get()},
            {"dbServer", db_.get()},
            {deployment::clients[0].PD_NAME, clients_[0].get()},
            {deployment::clients[1].PD_NAME, clients_[1].get()}};
}

void FaultDeployment::pump_for(std::chrono::milliseconds d) {
    pump_until([] { return false; }, d);
}

bool FaultDeployment::pump_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
        for (auto& [name, p] : all()) {
            if (p != nullptr) {
                p->pump(2ms);
            }
        }
        if (done()) {
            return true;
        }
        if (Clock::now() >= until) {
            return false;
        }
    }
}

bool FaultDeployment::wait_serving(std::chrono::milliseconds limit) {
    auto serving = [](const std::string& out) {
        const auto up =
            std::max(after_line(out, "PD 1 is now up", 0), after_line(out, "PD 0 is now up", 0));
        return out.find("PD 1 is now up") != std::string::npos &&
               out.find("PD 0 is now up") != std::string::npos &&
               after_line(out, "Response: ", up) != std::string::npos;
    };
    return pump_until(
        [&] { return serving(clients_[0]->output()) && serving(clients_[1]->output()); },
        scaled(limit));
}

std::vector<std::string> FaultDeployment::ended() {
    std::vector<std::string> gone;
    for (auto& [name, p] : all()) {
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
