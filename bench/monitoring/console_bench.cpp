// A container line taken into the console's state, and the late-answer check alone, on a
// line as a client sends it every 5 s and on one that tells of a late answer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "console_state.h"
#include "deployment_table.h"

namespace {

const std::string PD = deployment::clients[0].PD_NAME;
const std::string ALIVE = "$4_" + PD + "~Level1/1798851575 84000000:alive - sent PD status\\n";
const std::string LATE =
    "$4_" + PD +
    "~Level1/1798851575 84000000:INFO - REQUIRED SERVICE RECEIVED RESPONSE WITH NO "
    "OUTSTANDING REQUEST\\n";

void BM_LateAnswerCheck(benchmark::State& state) {
    const std::string& text = state.range(0) == 0 ? ALIVE : LATE;
    for (auto _ : state) {
        benchmark::DoNotOptimize(monitor::is_late_answer_line(text));
    }
}
BENCHMARK(BM_LateAnswerCheck)->Arg(0)->Arg(1)->ArgName("late");

void BM_ConsoleAdd(benchmark::State& state) {
    monitor::ConsoleState console(std::chrono::seconds(15));
    monitor::LineRef line;
    line.time = 1798851575.84;
    line.from = "127.0.0.1";
    line.port = 41234;
    line.pd = PD;
    line.kind = monitor::LineKind::container;
    line.text = ALIVE;
    for (auto _ : state) {
        console.add(line, std::chrono::steady_clock::now());
    }
}
BENCHMARK(BM_ConsoleAdd);

}  // namespace

BENCHMARK_MAIN();
