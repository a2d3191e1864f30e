// scripts/bench on this build's programs for a few seconds, on three CPUs: it ends well and
// its report has every row (also of the pinned and unpinned runs) and both plots, the rows
// taken from the clients' own records carry samples, and the CPUs it shared are said.
// The figures themselves are never checked here: they belong to the report.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pd_process.h"
#include "peer_test_support.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The table row that begins with "| <measure> |", or an empty text.
std::string row_of(const std::string& report, const std::string& measure) {
    const std::size_t at = report.find("\n| " + measure + " |");
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t end = report.find('\n', at + 1);
    return report.substr(at + 1, end - at - 1);
}

// The cells of a table row, trimmed.
std::vector<std::string> cells_of(const std::string& row) {
    std::vector<std::string> cells;
    std::stringstream in(row);
    std::string cell;
    std::getline(in, cell, '|');  // before the first bar
    while (std::getline(in, cell, '|')) {
        const std::size_t first = cell.find_first_not_of(' ');
        const std::size_t last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    if (!cells.empty() && cells.back().empty()) {
        cells.pop_back();  // after the last bar
    }
    return cells;
}

// On three CPUs, fewer than the programs that want one of their own: the measured programs
// share theirs, the baselines theirs, never one of each; the report says who shared, marks
// the goals taken from them and leaves sockperf (whose client spins) out.
TEST(BenchScript, ShortRunWritesEveryRowAndBothPlots) {
    const std::vector<int> cpus = peer_test::usable_cpus();
    if (cpus.size() < 3) {
        GTEST_SKIP() << "this test needs three CPUs; it has " << cpus.size();
    }
    const std::string three = std::to_string(cpus[cpus.size() - 3]) + "," +
                              std::to_string(cpus[cpus.size() - 2]) + "," +
                              std::to_string(cpus.back());
    test_support::TempDir dir;
    setenv("BENCH_BUILD_DIR", TEST_BINARY_DIR, 1);
    pd_test::PdProcess script("/usr/bin/taskset", {"-c", three, TEST_SOURCE_DIR "/scripts/bench",
                                                   "--seconds", "6", "--out", dir.path().string()});
    const auto code = peer_test::exit_code(script, 200000ms);
    if (!code) {
        script.stop(5000ms);
    }
    ASSERT_TRUE(code.has_value()) << "scripts/bench did not end in time:\n" << script.output();
    ASSERT_EQ(*code, 0) << script.output();

    const std::string report = read_file(dir.path() / "report.md");
    const std::vector<std::string> rows{
        "Pluck request call, 20 Hz",
        "Pluck request call, back to back",
        "Ticker wake → request datagram sent",
        "request call → request datagram sent",
        "Ticker lateness",
        "time-out path: request call − 10 ms",
        "time-out expiry → request return",
        "dbServer round trip seen by the client",
        "answer received → request return",
        "answer received → request return, back to back",
        "fragment + reassemble, 65560 B, as sent (gathered)",
        "fragment + reassemble, 65560 B, copied fragments",
        "65536-character answer's copies in a client, as placed",
        "65536-character answer's copies, texts 4 bytes further on",
        "Pluck request call",
        "UDP request/response",
        "request call p50 / UDP request/response p50",
        "CPU per Tick (µs)",
        "context switches per Tick",
        "system calls per Tick (strace)",
        "resident memory (KiB, less the probe ring)",
        "dbServer CPU per request (µs)",
        "tap CPU per request (its request count)",
        "monitor CPU per line (counts files read, late answers counted)",
        "pdAlpha",
        "pdBravo",
        "request call p50, 20 Hz",
        "request call p50, back to back",
        "time-out path p50 (call − 10 ms)",
        "Ticker wake → request datagram sent p50",
        "request call → request datagram sent p50",
        "dbServer round trip p50",
        "answer received → request return p50",
        "answer received → request return p50, back to back",
        "time-out expiry → request return p50",
        "request call p50 ≤ 1.15 × floor p50",
        "request call p99 ≤ 1.3 × floor p99",
        "time-out path p50 ≤ 1.15 × floor time-out path p50",
        "CPU per Tick ≤ 1.15 × floor CPU per Tick (pdAlpha)",
        "CPU per Tick ≤ 1.15 × floor CPU per Tick (pdBravo)",
        "request call p50 ≤ DDS ping p50",
        "request call p50 ≤ 1.3 × UDP request/response p50",
        "request call p99 ≤ UDP request/response p99",
        "time-out path p50 ≤ 1.3 × timer probe lateness p50 (10 ms)",
        "Ticker wake → datagram p50 ≤ 100 µs",
        "Ticker lateness p99 ≤ timer probe p99",
        "CPU per Tick ≤ 4 × timer probe CPU per wake (pdAlpha)",
        "CPU per Tick ≤ 4 × timer probe CPU per wake (pdBravo)",
        "fragment + reassemble ≤ 1.3 × memcpy 64 KiB (floor)",
        "dbServer round trip p50 ≤ 1.3 × UDP request/response p50",
        "dbServer CPU per request ≤ 1.3 × echo server CPU per echo",
        "resident memory ≤ 3 MB per client",
        "0 missed or extra Ticks",
        "65536-character answer's request call p50 ≤ 1.5 × sockperf 65000 B p50",
        "dbServer sustains ≥ 5000 requests/s with p99 ≤ 10 ms",
        "65536",  // the largest answer size
        "256",    // the largest load step
    };
    for (const std::string& measure : rows) {
        EXPECT_FALSE(row_of(report, measure).empty()) << "no row \"" << measure << "\":\n"
                                                      << report;
    }
    // Taken from the clients' records in every phase: a row without samples means that a
    // probe point or the reading of the dumps is broken.
    for (const char* measure :
         {"Pluck request call, 20 Hz", "Pluck request call, back to back", "Ticker lateness",
          "time-out path: request call − 10 ms", "dbServer round trip seen by the client"}) {
        const std::string row = row_of(report, measure);
        EXPECT_EQ(row.find(std::string("| ") + measure + " | 0 |"), std::string::npos) << row;
    }
    // Both halves of the placement table carry samples: the placed run and the one left to
    // the scheduler (cells: measure, then n, p50, p99 of each).
    const std::vector<std::string> pinned = cells_of(row_of(report, "Pluck request call"));
    ASSERT_EQ(pinned.size(), 7u) << report;
    EXPECT_NE(pinned[1], "0");
    EXPECT_NE(pinned[4], "0");
    EXPECT_NE(report.find("Placement: each of "), std::string::npos) << report;
    // The largest answers and the heaviest load are answered.
    for (const char* step : {"65536", "256"}) {
        const std::vector<std::string> cells = cells_of(row_of(report, step));
        ASSERT_GE(cells.size(), 3u) << step << ":\n" << report;
        EXPECT_NE(cells[step == std::string("256") ? 4 : 1], "0") << step;
    }
    // "Shared CPUs (...): CPU 10: load, udp_echo, ...; CPU 12: dbServer, pdBravo."
    const std::string shared_head = "Shared CPUs (fewer CPUs than programs): ";
    const std::size_t shared_at = report.find(shared_head);
    ASSERT_NE(shared_at, std::string::npos) << report;
    std::string groups = report.substr(shared_at + shared_head.size());
    groups = groups.substr(0, groups.find(". "));
    std::stringstream each(groups);
    std::string group;
    while (std::getline(each, group, ';')) {
        bool measured = false;
        bool baseline = false;
        std::stringstream names(group.substr(group.find(':') + 1));
        std::string name;
        while (std::getline(names, name, ',')) {
            name.erase(0, name.find_first_not_of(' '));
            const bool is_measured = name == "dbServer" || name.rfind("pd", 0) == 0;
            measured = measured || is_measured;
            baseline = baseline || !is_measured;
        }
        EXPECT_FALSE(measured && baseline) << "a baseline beside a measured program: " << group;
    }
    EXPECT_NE(
        row_of(report, "request call p50 ≤ 1.3 × UDP request/response p50").find("shared CPU: "),
        std::string::npos)
        << report;
    EXPECT_NE(report.find("sockperf was left out"), std::string::npos) << report;
    EXPECT_NE(script.output().find("bench: sockperf left out"), std::string::npos)
        << script.output();
    // The floor measured its requests and its time-outs: each goal against it has a limit.
    for (const char* goal : {"request call p50 ≤ 1.15 × floor p50",
                             "time-out path p50 ≤ 1.15 × floor time-out path p50",
                             "CPU per Tick ≤ 1.15 × floor CPU per Tick (pdBravo)"}) {
        const std::vector<std::string> cells = cells_of(row_of(report, goal));
        ASSERT_EQ(cells.size(), 4u) << goal;
        EXPECT_NE(cells[2], "n/a µs") << goal;
    }
    // Phase A in three rounds: each goal's ratio per round and its spread.
    const std::size_t rounds_at = report.find("\n## Rounds\n");
    ASSERT_NE(rounds_at, std::string::npos) << report;
    const std::vector<std::string> per_round = cells_of(
        row_of(report.substr(rounds_at), "request call p50 ≤ 1.3 × UDP request/response p50"));
    ASSERT_EQ(per_round.size(), 5u) << report.substr(rounds_at);
    for (std::size_t i = 1; i < per_round.size(); ++i) {
        EXPECT_NE(per_round[i], "n/a") << report.substr(rounds_at);
    }
    for (const char* plot : {"request_call.png", "ticker_lateness.png", "load.png"}) {
        EXPECT_GT(std::filesystem::file_size(dir.path() / plot), 0u) << plot;
    }
}

// The cost per client, for the table's own two clients only (this build): a row with the
// peers' processor time and memory and the clients' answers.  Root only (its namespaces).
TEST(BenchScript, ClientsCurveWritesARowPerCount) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "--clients-curve runs each deployment in a network namespace: root only";
    }
    test_support::TempDir dir;
    setenv("BENCH_BUILD_DIR", TEST_BINARY_DIR, 1);
    setenv("CLIENTS_CURVE_EXTRA", "0", 1);
    pd_test::PdProcess script(TEST_SOURCE_DIR "/scripts/bench",
                              {"--clients-curve", "--seconds", "6", "--out", dir.path().string()});
    const auto code = peer_test::exit_code(script, 60000ms);
    if (!code) {
        script.stop(5000ms);
    }
    unsetenv("CLIENTS_CURVE_EXTRA");
    ASSERT_TRUE(code.has_value()) << "scripts/bench --clients-curve did not end in time:\n"
                                  << script.output();
    ASSERT_EQ(*code, 0) << script.output();
    const std::string table = read_file(dir.path() / "clients-curve.md");
    const std::vector<std::string> header = cells_of(row_of("\n" + table, "clients"));
    const std::vector<std::string> row = cells_of(row_of(table, "2"));
    ASSERT_EQ(header.size(), 7u) << table;
    ASSERT_EQ(row.size(), header.size()) << table;
    for (const std::string& cell : row) {
        EXPECT_FALSE(cell.empty()) << table;
    }
    EXPECT_GT(std::stoi(row[5]), 0) << "no answers:\n" << table;
}

// A twin run needs the other build's client: without it the script stops before it builds
// or measures anything, and says what is missing.
TEST(BenchScript, AlphaFromABuildWithoutTheClientIsRefused) {
    test_support::TempDir dir;
    pd_test::PdProcess script(TEST_SOURCE_DIR "/scripts/bench",
                              {"--alpha-from", dir.path().string(), "--out", dir.path().string()});
    const auto code = peer_test::exit_code(script, 30000ms);
    if (!code) {
        script.stop(5000ms);
    }
    ASSERT_TRUE(code.has_value()) << script.output();
    EXPECT_NE(*code, 0);
    EXPECT_NE(
        script.output().find("--alpha-from: no " + dir.path().string() + "/bin/pdAlpha_probes"),
        std::string::npos)
        << script.output();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "report.md"));
}

}  // namespace
