// The APOS ids that the start-up uses up: after the binding and the PD controller have come
// up, eleven semaphores (0..10) and six threads (0..5) exist, so the next semaphore is 11 and
// the next thread 6; the threads 1..5 are, in creation order, the Ticker, the module thread,
// the timer-event handler and the two ELI receive threads.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apos_semaphores.h"
#include "apos_threads.h"
#include "deployment.h"
#include "pdBravo_PD_Controller.h"
#include "pdBravo_Timing.h"
#include "pluck_peers.h"
#include "posix_apos_binding.h"

namespace {

void* probe_entry(void*) {
    return nullptr;
}

// Names of this process's threads in the order of their kernel ids, i.e. of creation.
std::vector<std::string> thread_names_in_creation_order() {
    std::vector<std::pair<long, std::string>> tasks;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') {
                continue;
            }
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            tasks.emplace_back(std::stol(e->d_name), name);
        }
        closedir(dir);
    }
    std::sort(tasks.begin(), tasks.end());
    std::vector<std::string> names;
    for (auto& t : tasks) {
        names.push_back(t.second);
    }
    return names;
}

// Runs in the death-test child: the start-up as main does it, then one more semaphore and
// thread.  The summary on standard error is what the parent matches.
[[noreturn]] void start_up_and_take_the_next_ids() {
    posix_apos_binding__Initialise();
    pdBravo_PD_Controller__Initialise();

    int semaphore = -1;
    Create_Semaphore_Status_Type semStatus;
    Create_Semaphore(1, 1, Queuing_Discipline_FIFO, &semaphore, &semStatus);

    Thread_Attr_Type attr{Sched_FIFO, PD_THREAD_PRIORITY, PD_THREAD_STACK_SIZE};
    int thread = -1;
    Create_Thread_Status_Type threadStatus;  // not written by Create_Thread
    Create_Thread(&attr, probe_entry, nullptr, &thread, &threadStatus);

    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the threads name themselves
    std::vector<std::string> names = thread_names_in_creation_order();
    // The probe has ended; the last five are the PD's threads 1..5.
    std::string last;
    for (std::size_t i = names.size() >= 5 ? names.size() - 5 : 0; i < names.size(); ++i) {
        last += (last.empty() ? "" : ",") + names[i];
    }
    std::fprintf(stderr, "ids: semaphore %d status %d, thread %d; threads 1-5: %s\n", semaphore,
                 static_cast<int>(semStatus), thread, last.c_str());
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(StartupIds, ElevenSemaphoresAndSixThreadsInTheirOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(pluck_test::wait_until_free(PORT_DBSERVER_RX) &&
                pluck_test::wait_until_free(PORT_PF_MANAGER_RX))
        << "the PD's receive ports stay taken by another process";
    EXPECT_EXIT(start_up_and_take_the_next_ids(), ::testing::ExitedWithCode(0),
                "ids: semaphore 11 status 0, thread 6; threads 1-5: "
                "Ticker_TO,modClientIns_MQ,modClientIns_MQ,ELI_RX,ELI_RX\n");
}

}  // namespace
