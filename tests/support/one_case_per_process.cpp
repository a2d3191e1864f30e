// Linked into the test programs whose cases share state of the PD that lives once per
// process (its tables, queues, timers and threads, set up by the first case and never torn
// down): CTest runs each case in a process of its own.  Run whole, such a program would hang
// in its second case until the watchdog; instead it refuses at once, in one line that says
// how to run it.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class OneCasePerProcess : public testing::Environment {
  public:
    void SetUp() override {
        const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
        const int selected = unit.test_to_run_count();
        if (selected <= 1) {
            return;
        }
        // The selected suites as CTest names them: <prefix>.<Suite>.<Case>, or
        // <prefix>.<Instance>/<Suite>.<Case>/<name> for parameterised ones.
        std::string suites;
        for (int i = 0; i < unit.total_test_suite_count(); ++i) {
            const testing::TestSuite& suite = *unit.GetTestSuite(i);
            if (suite.should_run()) {
                suites += (suites.empty() ? "" : "|") + std::string(suite.name());
            }
        }
        std::fprintf(stderr,
                     "%s: %d test cases selected, but each needs a process of its own (the PD's "
                     "state is process-wide): run them with ctest --test-dir %s -R "
                     "'^%s\\.(%s)\\.', or one with --gtest_filter=<Suite>.<Case>\n",
                     program_invocation_short_name, selected, TEST_BINARY_DIR, TEST_CTEST_PREFIX,
                     suites.c_str());
        std::fflush(nullptr);
        std::_Exit(2);
    }
};

[[maybe_unused]] const testing::Environment* const registered =
    testing::AddGlobalTestEnvironment(new OneCasePerProcess);

}  // namespace
