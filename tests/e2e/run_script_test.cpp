// scripts/run, the one-command run, on the programs of this build: it refuses to start
// anything while a deployment port is taken, and otherwise runs all five programs with
// prefixed output, prints a status block a few seconds in and when it stops, and stops them
// all after --seconds or on Ctrl-C; killed outright, it leaves no program running, and the
// next run says what it cleaned up. As an ordinary user it announces the lines the PDs print
// without real-time scheduling, and with capabilities on the files it still sees when each
// program is ready. By default it places dbServer and each client on a CPU of its own, from the
// CPUs it may use, and says so.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deployment_table.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

const std::string SCRIPT = TEST_SOURCE_DIR "/scripts/run";

std::string label(const std::string& program) {
    char text[32];
    std::snprintf(text, sizeof text, "%-10s| ", program.c_str());
    return text;
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// One PD's line of a status block: whether it runs, how PF_Manager sees it, its counts.
struct PdStatus {
    std::string state;  // "running", "stopped" (by the run's stop), "not running"
    std::string view;
    int answers = 0;
    int timeouts = 0;
};

// The PD's line in the first status block whose title starts with `title`, or nothing.
std::optional<PdStatus> pd_status(const std::string& out, const std::string& title,
                                  const std::string& pd) {
    const auto block = out.find("run: --- " + title);
    if (block == std::string::npos) {
        return std::nullopt;
    }
    const auto end = out.find("run: ---\n", block);
    const std::string text = out.substr(block, end == std::string::npos ? end : end - block);
    // "run: pdAlpha    running (up for PF_Manager); 98 answers, 1 time-out"
    const auto at = text.find("\nrun: " + pd + " ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    line = line.substr(line.find_first_not_of(' ', 6 + pd.size()));
    PdStatus status;
    status.state = line.substr(0, line.find(" ("));
    const auto open = line.find('(');
    const auto close = line.find(" for PF_Manager); ");
    if (open == std::string::npos || close == std::string::npos ||
        std::sscanf(line.c_str() + close + 18, "%d %*s %d", &status.answers, &status.timeouts) !=
            2) {
        return std::nullopt;
    }
    status.view = line.substr(open + 1, close - open - 1);
    return status;
}

// Checks the status block taken at the stop against the lines printed around it. The script
// says why it stops (`stop_line`) before it takes the block, and a line is counted before
// it is shown, so the block counts at least the lines shown before `stop_line` and at most
// all of them, and shows how PF_Manager last saw each PD before that line.
void expect_stop_block(const std::string& out, const std::string& stop_line) {
    const auto stop = out.find(stop_line);
    const auto at = out.find("run: --- status at the stop");
    ASSERT_NE(stop, std::string::npos) << out.substr(0, 4000);
    ASSERT_NE(at, std::string::npos) << out.substr(0, 4000);
    EXPECT_LT(stop, out.find("run: stopped "));
    EXPECT_LT(out.find("run: stopped "), at) << "the block comes last, after the stop line";
    const std::string before = out.substr(0, stop);
    for (const auto& client : deployment::clients) {
        const std::string pd = client.PD_NAME;
        const auto status = pd_status(out, "status at the stop", pd);
        ASSERT_TRUE(status) << pd << "\n" << out.substr(at);
        EXPECT_EQ(status->state, "stopped") << pd << ": running until the stop stopped it";
        for (const auto& [shown, counted] :
             {std::pair{"Response: ", status->answers},
              std::pair{"Pluck request failed with errc = 5\n", status->timeouts}}) {
            const auto line = label(pd) + shown;
            EXPECT_GE(counted, static_cast<int>(count(before, line))) << pd << " " << shown;
            EXPECT_LE(counted, static_cast<int>(count(out, line))) << pd << " " << shown;
        }
        const std::string seen = label("PF_Manager") + "PF_Manager: " + pd + " (PD " +
                                 std::to_string(client.OWN_PD_ID) + ") is ";
        if (const auto last = before.rfind(seen); last != std::string::npos) {
            const auto word = last + seen.size();
            EXPECT_EQ(status->view, before.substr(word, before.find_first_of(" \n", word) - word))
                << pd << "\n"
                << out.substr(at);
        }
        if (count(before, label(pd) + "Response: ") > 0) {
            EXPECT_NE(out.find("run:              first answer", at), std::string::npos)
                << out.substr(at);
        }
    }
}

class RunScript : public testing::Test {
  protected:
    void SetUp() override {
        // Reuse this build's programs instead of building into build/run.
        setenv("RUN_BUILD_DIR", TEST_BINARY_DIR, 1);
        setenv("RUN_DB", dir_.file("run.db").c_str(), 1);
    }

    // The script's exit code; a script that does not end in time is stopped (its trap
    // stops the programs) and fails the test.
    int run(pd_test::PdProcess& script, std::chrono::milliseconds limit) {
        const auto code = peer_test::exit_code(script, limit);
        if (!code) {
            script.stop(5000ms);
            ADD_FAILURE() << "scripts/run did not end in time:\n" << script.output();
            return -1;
        }
        return *code;
    }

    test_support::TempDir dir_;
};

// A socket listening on TCP `port` of every address, closed at the end of the scope.
struct TcpListener {
    explicit TcpListener(int port) : sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << port;
        EXPECT_EQ(listen(sock, 1), 0);
    }
    ~TcpListener() { close(sock); }
    int sock;
};

TEST_F(RunScript, StartsNothingWhileAPortIsTaken) {
    struct Case {
        std::string taken;
        std::function<std::shared_ptr<void>()> hold;
    };
    for (const Case& c :
         {Case{"UDP port " + std::to_string(deployment::MONITORING_PORT),
               [] {
                   return std::shared_ptr<void>(peer_test::hold_port(deployment::MONITORING_PORT));
               }},
          Case{"TCP port " + std::to_string(deployment::DBSERVER_METRICS_PORT),
               [] { return std::make_shared<TcpListener>(deployment::DBSERVER_METRICS_PORT); }}}) {
        const auto holder = c.hold();
        pd_test::PdProcess script(SCRIPT, {"--seconds", "1"});
        EXPECT_NE(run(script, 60000ms), 0);
        const std::string& out = script.output();
        EXPECT_NE(out.find(c.taken + " is taken by"), std::string::npos) << out;
        EXPECT_NE(out.find("nothing was started"), std::string::npos) << out;
        EXPECT_EQ(out.find("run: starting"), std::string::npos) << out;
        EXPECT_EQ(out.find("| "), std::string::npos) << "no program ran:\n" << out;
    }
}

// The holder of a taken port is named by its program, not by the thread that holds the
// socket (the PDs name their threads).
TEST_F(RunScript, NamesTheProgramThatHoldsATakenPort) {
    ASSERT_EQ(prctl(PR_SET_NAME, "some_thread"), 0);
    const auto holder = peer_test::hold_port(deployment::MONITORING_PORT);
    pd_test::PdProcess script(SCRIPT, {"--seconds", "1"});
    EXPECT_NE(run(script, 60000ms), 0);
    const std::string& out = script.output();
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename();
    EXPECT_NE(out.find("UDP port " + std::to_string(deployment::MONITORING_PORT) + " is taken by " +
                       program + " (pid " + std::to_string(getpid()) + ")"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("some_thread"), std::string::npos) << out;
}

TEST_F(RunScript, RunsTheDeploymentAndStopsItAfterSeconds) {
    for (int port : peer_test::held_deployment_ports()) {
        ADD_FAILURE() << "UDP port " << port << " is held by another process";
    }
    pd_test::PdProcess script(SCRIPT, {"--seconds", "6"});
    EXPECT_EQ(run(script, 120000ms), 0);
    const std::string& out = script.output();
    const auto& alpha = deployment::clients[0];
    const auto& bravo = deployment::clients[1];
    std::vector<std::string> expected{
        label("dbServer") + "INFO - created",
        label("monitor") + "$3_" + alpha.MODULE_INSTANCE_PATH + ":RUNNING",
        label("monitor") + "$3_" + bravo.MODULE_INSTANCE_PATH + ":RUNNING",
        label("monitor") + "monitor: summary after",
        label(alpha.PD_NAME) + "Request: select * from iTable where " + alpha.QUERY_LETTER +
            " = 0;",
        label(bravo.PD_NAME) + "Request: select * from iTable where " + bravo.QUERY_LETTER +
            " = 0;",
        label("PF_Manager") + "PF_Manager: " + alpha.PD_NAME + " (PD " +
            std::to_string(alpha.OWN_PD_ID) + ") is up",
        label("PF_Manager") + "PF_Manager: " + bravo.PD_NAME + " (PD " +
            std::to_string(bravo.OWN_PD_ID) + ") is up",
        "run: --- status after ",
        "run: 6 s have passed: stopping",
        "run: stopped monitor PF_Manager dbServer " + std::string(alpha.PD_NAME) + " " +
            bravo.PD_NAME};
    if (peer_test::timing_checked()) {
        expected.push_back(label(alpha.PD_NAME) + "Response: ");
        expected.push_back(label(bravo.PD_NAME) + "Response: ");
    }
    for (const auto& text : expected) {
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out.substr(0, 4000);
    }
    EXPECT_LT(out.find("run: --- status after "), out.find("run: 6 s have passed"));
    expect_stop_block(out, "run: 6 s have passed: stopping");
    EXPECT_TRUE(peer_test::held_deployment_ports().empty()) << "every program has gone";
}

// --engine postgresql: a server of its own, seeded by dbServer, answering both clients, and
// gone with its folder at the end.
TEST_F(RunScript, RunsTheDeploymentOnAPostgresqlServerOfItsOwn) {
    for (int port : peer_test::held_deployment_ports()) {
        ADD_FAILURE() << "UDP port " << port << " is held by another process";
    }
    pd_test::PdProcess script(SCRIPT, {"--engine", "postgresql", "--seconds", "4"});
    EXPECT_EQ(run(script, 120000ms), 0);
    const std::string& out = script.output();
    const auto& alpha = deployment::clients[0];
    const auto& bravo = deployment::clients[1];
    std::vector<std::string> expected{"run: starting a PostgreSQL server in ",
                                      label("dbServer") + "INFO - created iTable with 360000 rows",
                                      label("dbServer") + "INFO - dbServer serving PostgreSQL (",
                                      "run: 4 s have passed: stopping",
                                      "run: stopped the PostgreSQL server and removed "};
    if (peer_test::timing_checked()) {
        expected.push_back(label(alpha.PD_NAME) + "Response: 1|0|359999|item-0|0.0|");
        expected.push_back(label(bravo.PD_NAME) +
                           "Response: 360000|359999|0|item-359999|17999.95|odd");
    }
    for (const auto& text : expected) {
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out.substr(0, 4000);
    }
    const std::string removed = "run: stopped the PostgreSQL server and removed ";
    if (const auto at = out.find(removed); at != std::string::npos) {
        const auto from = at + removed.size();
        const std::string folder = out.substr(from, out.find('\n', from) - from);
        EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    }
    EXPECT_TRUE(peer_test::held_deployment_ports().empty()) << "every program has gone";
}

// The CPUs that the process `pid` may run on, as the kernel lists them ("3", "0-2,5").
std::string cpus_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Cpus_allowed_list:", 0) == 0) {
            return line.substr(line.find_first_not_of(" \t", 18));
        }
    }
    return "";
}

// The parent of process `pid` (0 when it has gone).
pid_t parent_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("PPid:", 0) == 0) {
            return static_cast<pid_t>(std::stoi(line.substr(5)));
        }
    }
    return 0;
}

// The processes running this build's `program`, by their executable, that descend from
// `ancestor`: other tests may run the same build's programs at the same time.
std::vector<pid_t> processes_of(const std::string& program, pid_t ancestor) {
    std::vector<pid_t> pids;
    const std::filesystem::path exe = std::filesystem::path(TEST_BIN_DIR) / program;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path() / "exe", ec) != exe) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stoi(name));
        for (pid_t p = parent_of(pid); p > 1; p = parent_of(p)) {
            if (p == ancestor) {
                pids.push_back(pid);
                break;
            }
        }
    }
    return pids;
}

// Each case runs the script under `taskset -c <allowed>` (or as it is) with `args` for a few
// seconds and, while it runs, reads where each program was placed.
TEST_F(RunScript, PlacesDbServerAndEachClientOnACpuOfItsOwnOrSaysHowTheyShare) {
    const std::vector<int> cpus = peer_test::usable_cpus();
    if (cpus.size() < 2) {
        GTEST_SKIP() << "this test needs two CPUs to choose from; it has " << cpus.size();
    }
    const std::string two = std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
    const std::string high = std::to_string(cpus.back());
    struct Case {
        const char* name;
        std::string allowed;  // empty: as the test runs
        std::vector<std::string> args;
        std::vector<std::string> lines;  // the script says these
        bool placed;                     // dbServer and the clients each on one CPU
        bool hold = false;  // a placed real-time program holds the highest CPU meanwhile
    };
    std::vector<Case> cases{
        {"default",
         "",
         {},
         {"run: CPU placement of the deployment, from CPUs ", "dbServer on CPU " + high},
         true},
        {"two CPUs",
         two,
         {},
         {"want a CPU of their own and the run has 2: they share them in turn"},
         true},
        {"--cpus",
         "",
         {"--cpus", two},
         {"dbServer on CPU " + std::to_string(cpus[0]) + ", " + deployment::clients[0].PD_NAME +
          " on CPU " + std::to_string(cpus[1])},
         true},
        {"--no-pin", "", {"--no-pin"}, {"run: CPU placement: none (--no-pin)"}, false},
        {"beside a placed real-time program",
         "",
         {},
         {"run: CPU placement: avoided the CPUs other placed real-time programs hold: "},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        std::string program = SCRIPT;
        if (!c.allowed.empty()) {
            program = "/usr/bin/taskset";
            args = {"-c", c.allowed, SCRIPT};
        }
        args.insert(args.end(), {"--seconds", "4"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::optional<pd_test::PdProcess> holder;
        if (c.hold) {
            holder.emplace("/usr/bin/taskset",
                           std::vector<std::string>{"-c", high, "/usr/bin/chrt", "-f", "1",
                                                    "/usr/bin/sleep", "120"});
            std::this_thread::sleep_for(300ms);
        }
        pd_test::PdProcess script(program, args);
        // Every program is started once the last client has asked its first question.
        ASSERT_TRUE(
            script.wait_for_text(label(deployment::clients[1].PD_NAME) + "Request: ", 0, 60000ms))
            << script.output();
        std::map<std::string, std::string> where;
        for (const std::string& name :
             {std::string("dbServer"), std::string(deployment::clients[0].PD_NAME),
              std::string(deployment::clients[1].PD_NAME)}) {
            // Started side by side: one may still be on its way through its launchers.
            std::vector<pid_t> pids = processes_of(name, script.pid());
            for (int i = 0; i < 100 && pids.empty(); ++i) {
                script.pump(100ms);
                pids = processes_of(name, script.pid());
            }
            ASSERT_EQ(pids.size(), 1u) << name << "\n" << script.output().substr(0, 3000);
            where[name] = cpus_of(pids[0]);
        }
        EXPECT_EQ(run(script, 60000ms), 0);
        if (holder) {
            // "... hold: CPU 14 (sleep 812), CPU 9 (dbServer 700, ...)"
            const std::string& text = script.output();
            const std::size_t at = text.find("avoided the CPUs other placed");
            const std::string said =
                at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
            const std::size_t cpu_at = said.find("CPU " + high + " (");
            EXPECT_NE(cpu_at, std::string::npos) << said;
            EXPECT_NE(said.find("sleep " + std::to_string(holder->pid()), cpu_at),
                      std::string::npos)
                << said;
            holder->stop(5000ms);
            EXPECT_NE(where["dbServer"], high);
        }
        const std::string& out = script.output();
        // Another placed real-time program on this host (another run) may hold the highest
        // CPU too: then the script says so and takes the next.
        const bool avoided = out.find("avoided the CPUs other placed") != std::string::npos;
        for (const std::string& line : c.lines) {
            if (avoided && !c.hold && line == "dbServer on CPU " + high) {
                continue;
            }
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out.substr(0, 3000);
        }
        for (const auto& [name, list] : where) {
            // Said as "<name> on CPU <n>" and so placed; unplaced, every CPU of the run.
            if (c.placed) {
                EXPECT_NE(out.find(name + " on CPU " + list), std::string::npos)
                    << name << " runs on " << list << "\n"
                    << out.substr(0, 3000);
                EXPECT_EQ(list.find_first_not_of("0123456789"), std::string::npos)
                    << name << ": " << list;
            } else {
                EXPECT_EQ(list, cpus_of(getpid())) << name;
            }
        }
        if (c.name == std::string("default") && cpus.size() >= 3) {
            EXPECT_NE(where["dbServer"], where[deployment::clients[0].PD_NAME]);
            EXPECT_NE(where[deployment::clients[0].PD_NAME], where[deployment::clients[1].PD_NAME]);
        }
    }
}

// --cpu-latency 0: while the deployment runs, the placed CPUs accept no resume latency (they
// poll when idle); at the end each has its own setting back.
TEST_F(RunScript, CpuLatencyKeepsThePlacedCpusAwakeUntilTheEnd) {
    auto latency_file = [](const std::string& cpu) {
        return "/sys/devices/system/cpu/cpu" + cpu + "/power/pm_qos_resume_latency_us";
    };
    auto read_latency = [&](const std::string& cpu) {
        std::ifstream in(latency_file(cpu));
        std::string value;
        in >> value;
        return value;
    };
    if (access(latency_file("0").c_str(), W_OK) != 0) {
        GTEST_SKIP() << "no writable " << latency_file("0") << " here";
    }
    std::map<std::string, std::string> before;
    for (int cpu : peer_test::usable_cpus()) {
        before[std::to_string(cpu)] = read_latency(std::to_string(cpu));
    }
    pd_test::PdProcess script(SCRIPT, {"--seconds", "4", "--cpu-latency", "0"});
    ASSERT_TRUE(
        script.wait_for_text(label(deployment::clients[1].PD_NAME) + "Request: ", 0, 60000ms))
        << script.output();
    const std::vector<pid_t> db = processes_of("dbServer", script.pid());
    ASSERT_EQ(db.size(), 1u) << script.output().substr(0, 3000);
    const std::string cpu = cpus_of(db[0]);
    EXPECT_EQ(read_latency(cpu), "n/a") << "dbServer's CPU " << cpu;
    EXPECT_EQ(run(script, 60000ms), 0);
    const std::string& out = script.output();
    EXPECT_NE(out.find("run: CPU latency: CPUs "), std::string::npos) << out.substr(0, 3000);
    EXPECT_NE(out.find("run: CPU latency: the placed CPUs' idle states restored"),
              std::string::npos)
        << out;
    for (const auto& [c, value] : before) {
        EXPECT_EQ(read_latency(c), value) << "CPU " << c;
    }
}

TEST_F(RunScript, RefusesCpusItMayNotUseAndStartsNothing) {
    for (const std::string& list : {std::string("99999"), std::string("1-x")}) {
        pd_test::PdProcess script(SCRIPT, {"--seconds", "1", "--cpus", list});
        EXPECT_NE(run(script, 60000ms), 0) << list;
        EXPECT_NE(script.output().find("run: --cpus"), std::string::npos) << script.output();
        EXPECT_EQ(script.output().find("run: starting"), std::string::npos) << script.output();
    }
}

TEST_F(RunScript, CtrlCStopsEverythingAndShowsTheStatus) {
    for (int port : peer_test::held_deployment_ports()) {
        ADD_FAILURE() << "UDP port " << port << " is held by another process";
    }
    pd_test::PdProcess script(SCRIPT);
    const auto& bravo = deployment::clients[1];
    // The programs run in process groups of their own, so a Ctrl-C on the terminal reaches
    // the script alone, as this signal does.
    for (const auto& client : deployment::clients) {
        ASSERT_TRUE(script.wait_for_text(label("PF_Manager") + "PF_Manager: " + client.PD_NAME +
                                             " (PD " + std::to_string(client.OWN_PD_ID) + ") is up",
                                         0, 90000ms))
            << script.output();
    }
    ASSERT_TRUE(script.wait_for_text(label(bravo.PD_NAME) + "Request: ", 0, 90000ms))
        << script.output();
    script.pump(1000ms);
    script.send_signal(SIGINT);
    EXPECT_EQ(run(script, 30000ms), 130);
    const std::string& out = script.output();
    EXPECT_NE(out.find("run: Ctrl-C: stopping"), std::string::npos) << out.substr(0, 4000);
    expect_stop_block(out, "run: Ctrl-C: stopping");
    EXPECT_TRUE(peer_test::held_deployment_ports().empty()) << "every program has gone";
}

// scripts/run killed outright (SIGKILL: no trap runs) takes every program with it, and the
// next run says what the killed one left.
TEST_F(RunScript, KilledOutrightItLeavesNoProgramRunning) {
    for (int port : peer_test::held_deployment_ports()) {
        ADD_FAILURE() << "UDP port " << port << " is held by another process";
    }
    // The killed run's orphans come to this process, which reaps them at the end (the
    // host's init may not).
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto script = std::make_unique<pd_test::PdProcess>(SCRIPT);
    for (const auto& client : deployment::clients) {
        ASSERT_TRUE(script->wait_for_text(label(client.PD_NAME) + "Request: ", 0, 90000ms))
            << script->output();
    }
    const auto programs = peer_test::deployment_children(script->pid());
    ASSERT_EQ(programs.size(), std::size(deployment::clients) + 3) << script->output();
    const pid_t killed = script->pid();
    script->send_signal(SIGKILL);
    ASSERT_TRUE(peer_test::exit_code(*script, 10000ms));

    for (const auto& [pid, name] : peer_test::outliving(programs, 10000ms)) {
        ADD_FAILURE() << name << " (pid " << pid << ") outlived the killed run";
    }
    EXPECT_TRUE(peer_test::held_deployment_ports().empty()) << "every program has gone";

    pd_test::PdProcess next(SCRIPT, {"--seconds", "1"});
    EXPECT_EQ(run(next, 120000ms), 0);
    EXPECT_NE(next.output().find("run: an earlier run (pid " + std::to_string(killed) +
                                 ") ended without cleaning up: its programs had ended; removed "
                                 "its state "),
              std::string::npos)
        << next.output().substr(0, 4000);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// scripts/run as the user nobody, on copies of the programs that nobody may run, in a
// directory of the test's own (the build and source trees may be closed to other users).
class UnprivilegedRun : public RunScript {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root, to run scripts/run as the user nobody";
        }
        const passwd* nobody = getpwnam("nobody");
        setpriv_ = find_tool("setpriv");
        if (nobody == nullptr || setpriv_.empty()) {
            GTEST_SKIP() << "needs the user nobody and setpriv (util-linux)";
        }
        uid_ = nobody->pw_uid;
        gid_ = nobody->pw_gid;
        for (int port : peer_test::held_deployment_ports()) {
            ADD_FAILURE() << "UDP port " << port << " is held by another process";
        }
        namespace fs = std::filesystem;
        const fs::path root = dir_.path();
        // The scripts with the helpers they source (scripts/lib).
        fs::copy(fs::path(TEST_SOURCE_DIR) / "scripts", root / "scripts",
                 fs::copy_options::recursive);
        fs::create_directories(root / "build/bin");
        fs::create_directories(root / "build/generated/common");
        for (const auto& program : programs()) {
            fs::copy_file(fs::path(TEST_BIN_DIR) / program, root / "build/bin" / program);
        }
        fs::copy_file(fs::path(TEST_BINARY_DIR) / "generated/common/deployment.env",
                      root / "build/generated/common/deployment.env");
        fs::create_directories(root / "db");
        fs::create_directories(root / "tmp");  // the script's own temporary files
        fs::permissions(root / "tmp", fs::perms::all);
        const char* tmpdir = getenv("TMPDIR");
        tmpdir_before_ = tmpdir != nullptr ? std::optional<std::string>(tmpdir) : std::nullopt;
        tmpdir_set_ = true;
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(root / "db", fs::perms::all);
        setenv("RUN_BUILD_DIR", (root / "build").c_str(), 1);
        setenv("RUN_DB", (root / "db/run.db").c_str(), 1);
        // A temporary directory below a closed one (TMPDIR under /root) stays out of reach.
        if (run_tool(setpriv_,
                     {"--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                      "--clear-groups", "test", "-x", (root / "scripts/run").string()}) != 0) {
            GTEST_SKIP() << "the user nobody cannot reach " << root << " (set TMPDIR elsewhere)";
        }
    }

    // The next case of the program makes its temporary directory where this one found
    // TMPDIR, not in this case's directory, which is gone with it.
    void TearDown() override {
        if (!tmpdir_set_) {
            return;
        }
        if (tmpdir_before_) {
            setenv("TMPDIR", tmpdir_before_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

    static std::vector<std::string> programs() {
        std::vector<std::string> names{"monitor", "PF_Manager", "dbServer"};
        for (const auto& client : deployment::clients) {
            names.emplace_back(client.PD_NAME);
        }
        return names;
    }

    static std::string find_tool(const std::string& name) {
        for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin"}) {
            const std::string path = std::string(dir) + "/" + name;
            if (access(path.c_str(), X_OK) == 0) {
                return path;
            }
        }
        return "";
    }

    // Exit code of `tool args`, run to its end.
    int run_tool(const std::string& tool, const std::vector<std::string>& args) {
        pd_test::PdProcess p(tool, args);
        return peer_test::exit_code(p, 30000ms).value_or(-1);
    }

    // scripts/run --seconds `seconds` as nobody.
    std::unique_ptr<pd_test::PdProcess> start_as_nobody(int seconds) {
        return std::make_unique<pd_test::PdProcess>(
            setpriv_, std::vector<std::string>{"--reuid=" + std::to_string(uid_),
                                               "--regid=" + std::to_string(gid_), "--clear-groups",
                                               (dir_.path() / "scripts/run").string(), "--seconds",
                                               std::to_string(seconds)});
    }

    // Gives dbServer's and the clients' copies cap_sys_nice; why it cannot, or nothing.
    std::string give_capabilities() {
        const std::string setcap = find_tool("setcap");
        const std::string chrt = find_tool("chrt");
        if (setcap.empty() || chrt.empty() || run_tool(chrt, {"-f", "1", "true"}) != 0) {
            return "needs setcap and chrt, and real-time scheduling for root here";
        }
        std::vector<std::string> programs{"dbServer"};
        for (const auto& client : deployment::clients) {
            programs.emplace_back(client.PD_NAME);
        }
        for (const std::string& program : programs) {
            const auto file = (dir_.path() / "build/bin" / program).string();
            if (run_tool(setcap, {"cap_sys_nice+ep", file}) != 0) {
                return "setcap failed on " + file + ": its file system keeps no capabilities";
            }
        }
        return "";
    }

    std::string setpriv_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool tmpdir_set_ = false;
    std::optional<std::string> tmpdir_before_;
};

TEST_F(UnprivilegedRun, AnnouncesTheLinesOfTheRealTimeFallbackBeforeStarting) {
    auto script = start_as_nobody(4);
    EXPECT_EQ(run(*script, 120000ms), 0);
    const std::string& out = script->output();
    const auto notice = out.find("run: real-time scheduling is not permitted for");
    const auto starting = out.find("run: starting");
    ASSERT_NE(notice, std::string::npos) << out.substr(0, 4000);
    ASSERT_NE(starting, std::string::npos) << out.substr(0, 4000);
    EXPECT_LT(notice, starting);
    const std::string announced = out.substr(notice, starting - notice);
    for (const auto& client : deployment::clients) {
        EXPECT_NE(announced.find(client.PD_NAME), std::string::npos) << announced;
        // Every ERROR line of the PD is one the notice named.
        std::size_t errors = 0;
        const std::string prefix = label(client.PD_NAME);
        for (auto at = out.find(prefix, starting); at != std::string::npos;
             at = out.find(prefix, at + 1)) {
            const std::string line = out.substr(at, out.find('\n', at) - at);
            // The PD's own error lines start with ERROR; an answer text may carry the
            // word too ("Response: ERROR: interrupted: …" from a loaded dbServer).
            if (line.compare(prefix.size(), 5, "ERROR") != 0) {
                continue;
            }
            ++errors;
            EXPECT_TRUE(line.find("pthread_create") != std::string::npos ||
                        line.find("pthread_setschedparam") != std::string::npos)
                << "not announced: " << line;
        }
        EXPECT_GT(errors, 0u) << client.PD_NAME << " ran without real-time scheduling";
        EXPECT_NE(out.find(prefix + "Request: ", starting), std::string::npos);
    }
    EXPECT_NE(announced.find("\"ERROR 1 - pthread_create\""), std::string::npos) << announced;
    EXPECT_NE(announced.find("--setcap"), std::string::npos) << announced;
    expect_stop_block(out, "run: 4 s have passed: stopping");
}

// With cap_sys_nice on the files, an ordinary user cannot see which process holds a port
// (the programs' descriptors are closed to it); readiness must not depend on that.
TEST_F(UnprivilegedRun, StartsEveryProgramWhenTheFilesCarryCapabilities) {
    if (const std::string why = give_capabilities(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    auto script = start_as_nobody(4);
    EXPECT_EQ(run(*script, 120000ms), 0);
    const std::string& out = script->output();
    EXPECT_EQ(out.find("did not bind"), std::string::npos) << out.substr(0, 4000);
    EXPECT_EQ(out.find("not permitted"), std::string::npos) << out.substr(0, 4000);
    for (const auto& client : deployment::clients) {
        EXPECT_NE(out.find(label(client.PD_NAME) + "Request: "), std::string::npos)
            << out.substr(0, 4000);
        EXPECT_EQ(out.find(label(client.PD_NAME) + "ERROR 1 - pthread_create"), std::string::npos)
            << "real-time scheduling came from the capability";
    }
    expect_stop_block(out, "run: 4 s have passed: stopping");
}

// A file capability clears the parent-death signal when the program starts, as the kernel
// does for every such file: killed outright, the script's guard still stops those programs.
TEST_F(UnprivilegedRun, KilledOutrightItStopsTheProgramsThatCarryCapabilities) {
    if (const std::string why = give_capabilities(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphans come here to be reaped
    auto script = start_as_nobody(120);
    for (const auto& client : deployment::clients) {
        ASSERT_TRUE(script->wait_for_text(label(client.PD_NAME) + "Request: ", 0, 90000ms))
            << script->output();
    }
    const auto programs = peer_test::deployment_children(script->pid());
    ASSERT_EQ(programs.size(), std::size(deployment::clients) + 3) << script->output();
    script->send_signal(SIGKILL);
    ASSERT_TRUE(peer_test::exit_code(*script, 10000ms));
    for (const auto& [pid, name] : peer_test::outliving(programs, 10000ms)) {
        ADD_FAILURE() << name << " (pid " << pid << ") outlived the killed run";
    }
    EXPECT_TRUE(peer_test::held_deployment_ports().empty()) << "every program has gone";
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace
