// A watch on the host while a test holds answers to the clients' 10 ms time-out: how late a
// thread of the clients' real-time priority wakes.  On a busy host the wake-ups of the
// processes on one round trip alone can pass the time-out, which says nothing about the
// deployment; a test checks answer times only where the host kept its time.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "build_config.h"

namespace test_support {

//! \brief How late a thread of the clients' real-time priority wakes on this host, every
//! millisecond from its construction to its destruction.
class StallProbe {
  public:
    StallProbe()
        : thread_([this] {
              sched_param p{};
              p.sched_priority = 20;  // the clients' ordinary threads
              pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
              timespec due{};
              clock_gettime(CLOCK_MONOTONIC, &due);
              while (!stop_.load()) {
                  due.tv_nsec += 1000000;
                  if (due.tv_nsec >= 1000000000) {
                      due.tv_nsec -= 1000000000;
                      ++due.tv_sec;
                  }
                  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
                  timespec now{};
                  clock_gettime(CLOCK_MONOTONIC, &now);
                  const long late =
                      (now.tv_sec - due.tv_sec) * 1000000000L + now.tv_nsec - due.tv_nsec;
                  if (late > worst_.load()) {
                      worst_.store(late);
                  }
                  if (late > 1000000) {
                      due = now;  // no catching up after a stall
                  }
              }
          }) {}
    ~StallProbe() {
        stop_.store(true);
        thread_.join();
    }
    double worst_ms() const { return static_cast<double>(worst_.load()) / 1e6; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> worst_{0};
    std::thread thread_;
};

//! \brief Whether the answers' times are checked: in the plain build, where the probe never
//! woke 2 ms past its time (said in a line otherwise).
inline bool answer_times_checked(const StallProbe& probe) {
    if (!test_build::timing_checked()) {
        return false;
    }
    if (probe.worst_ms() > 2.0) {
        std::printf(
            "answer times not checked: a thread of the clients' priority woke %.1f ms late\n",
            probe.worst_ms());
        return false;
    }
    return true;
}

}  // namespace test_support
