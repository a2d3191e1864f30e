// The start-up stalled right after it has created the module thread (a busy host): the
// module's first Ticks come while the start-up thread is held, and their requests must find
// the timer table ready, its rows free and its lock made, not a zeroed table that looks full.
// pthread_create is wrapped at link time; the hold follows the third thread created (the
// timer signal thread, the Ticker, then the module thread).
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "deployment.h"
#include "pdBravo_PD_Controller.h"
#include "pluck_peers.h"
#include "posix_apos_binding.h"

namespace {

std::atomic<int> created{0};
constexpr int HOLD_AFTER_CREATION = 3;
constexpr auto HOLD = std::chrono::milliseconds(300);  // six Tick periods

}  // namespace

extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*start)(void*), void* arg);

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*start)(void*), void* arg) {
    const int rc = __real_pthread_create(thread, attr, start, arg);
    if (rc == 0 && created.fetch_add(1) + 1 == HOLD_AFTER_CREATION) {
        std::this_thread::sleep_for(HOLD);
    }
    return rc;
}

namespace {

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

std::string read_all(std::FILE* file) {
    std::string text;
    char chunk[4096];
    off_t offset = 0;
    for (ssize_t n; (n = pread(fileno(file), chunk, sizeof chunk, offset)) > 0; offset += n) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

// Runs in the death-test child: the start-up as main does it, held in the window, then the
// summary on standard error that the parent matches.
[[noreturn]] void start_up_held_after_the_module_thread() {
    std::FILE* out = std::tmpfile();
    dup2(fileno(out), 1);
    posix_apos_binding__Initialise();
    pdBravo_PD_Controller__Initialise();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the held requests end
    std::fflush(stdout);
    const std::string text = read_all(out);
    std::fprintf(stderr, "requests %s, timers not set up %d\n",
                 count_of(text, "Request: ") > 0 ? "made" : "none",
                 count_of(text, "timer not set up"));
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(StartupWindow, RequestsOfAHeldStartUpFindTheTimerTableReady) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(pluck_test::wait_until_free(PORT_DBSERVER_RX) &&
                pluck_test::wait_until_free(PORT_PF_MANAGER_RX))
        << "the PD's receive ports stay taken by another process";
    EXPECT_EXIT(start_up_held_after_the_module_thread(), ::testing::ExitedWithCode(0),
                "requests made, timers not set up 0\n");
}

}  // namespace
