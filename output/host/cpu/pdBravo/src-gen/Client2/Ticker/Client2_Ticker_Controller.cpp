// The periodic trigger Ticker: raises Tick for modClientInst every TICK_PERIOD on a fixed-rate
// schedule.  Each release time is the previous one plus the period, never the wake-up time,
// so late wake-ups do not accumulate; a thread that is late raises one Tick per missed
// release, back to back, as long as the releases due fit in the Tick entries the activation
// queue holds (and lie within a second): the jitter of a busy host loses no Tick.  After a
// longer stall (a stopped process, a paused machine) the missed releases are not raised: one
// Tick is raised, the schedule goes on from the last release due (the original phase) and one
// line says how many were skipped.  The schedule is kept on the monotonic clock (relative
// local time): a step of the wall clock neither raises the Ticks of the skipped interval nor
// holds the next one back.
#include "Client2/Ticker/Client2_Ticker_Controller.h"

#include <cstdint>

#include "Client2/modClientInst/Client2_modClientInst_Controller.h"
#include "ECOA_time_utils.h"
#include "apos.h"
#include "apos_probes.h"
#include "pdBravo_Timing.h"
#include "pdBravo_ecoaLog.h"

namespace {

std::uint64_t nanoseconds_of(const Time_Type& t) {
    return static_cast<std::uint64_t>(t.Seconds) * 1000000000ULL + t.Nanoseconds;
}

Time_Type time_of(std::uint64_t ns) {
    return {static_cast<ECOA__uint32>(ns / 1000000000ULL),
            static_cast<ECOA__uint32>(ns % 1000000000ULL)};
}

// The most lateness caught up Tick by Tick: the releases due then fit in the Tick entries the
// activation queue holds, and a second at most, so a longer period catches up no more than
// that.  Beyond it the releases come from a stall, whose burst would only fill the queue.
std::uint64_t catch_up_limit() {
    const std::uint64_t queued = Client2_modClientInst_TICK_BOUND * nanoseconds_of(TICK_PERIOD);
    return queued < 1000000000ULL ? queued : 1000000000ULL;
}

// Moves `nextTime`, due at or before `timeNow`, to the last release due if the Ticker is late
// past the catch-up limit; says how many are skipped.
void skip_missed_releases(Time_Type& nextTime, const Time_Type& timeNow) {
    const std::uint64_t period = nanoseconds_of(TICK_PERIOD);
    const std::uint64_t due = nanoseconds_of(nextTime);
    const std::uint64_t late = nanoseconds_of(timeNow) - due;
    if (late < catch_up_limit()) {
        return;
    }
    const std::uint64_t missed = late / period;
    nextTime = time_of(due + missed * period);
    logContainerLevelLine(
        "INFO - Ticker late by %llu ms after a stall: %llu missed release(s) skipped, one Tick "
        "raised\n",
        static_cast<unsigned long long>(late / 1000000ULL),
        static_cast<unsigned long long>(missed));
}

}  // namespace

void Client2_Ticker_Controller__Initialise(void) {
    Set_Own_Thread_Name("Ticker_TQ");
}

void* Client2_Ticker_Controller__Trigger_0(void* /*unused*/) {
    Set_Own_Thread_Name("Ticker_TO");

    const Timeout_Type S_Timeout = TICK_PERIOD;
    Time_Type nextTime = {0, 0};
    Time_Type timeNow = {0, 0};
    Timeout_Type delayTime = {0, 0};
    Sleep_Status_Type S_Status = Sleep_Call_OK;
    Time_Status_Type timeStatus = Time_OK;

    Get_Relative_Local_Time(&nextTime, &timeStatus);
    if (APOS_Probe_Back_To_Back()) {
        // Measurement build only: the next Tick as soon as the module has handled the last.
        for (;;) {
            APOS_Probe(Probe_Ticker_Wake, 0);
            Client2_modClientInst_Controller__Tick__event_received();
            APOS_Probe(Probe_Ticker_Release);
            APOS_Probe_Wait_Tick_Done();
        }
    }
    for (;;) {
        nextTime = ECOA__APOS__addTimes(nextTime, S_Timeout);
        Get_Relative_Local_Time(&timeNow, &timeStatus);
        if (ECOA__APOS__Time_More_Than(nextTime, timeNow) != ECOA__FALSE) {
            delayTime = ECOA__APOS__subtractTimes(nextTime, timeNow);
            Sleep(&delayTime, &S_Status);
            if (S_Status != Sleep_Call_OK) {
                logContainerLevelLine("Sleep failed - %d\n", static_cast<int>(S_Status));
            }
            // The stall may have come during the sleep.
            Get_Relative_Local_Time(&timeNow, &timeStatus);
        }
        if (ECOA__APOS__Time_More_Than(nextTime, timeNow) == ECOA__FALSE) {
            skip_missed_releases(nextTime, timeNow);
        }
        APOS_Probe(Probe_Ticker_Wake,
                   static_cast<std::int64_t>(nextTime.Seconds) * 1000000000 + nextTime.Nanoseconds);
        Client2_modClientInst_Controller__Tick__event_received();
        APOS_Probe(Probe_Ticker_Release);
    }
}
