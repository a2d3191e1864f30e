// The table of armed timers: free rows, lookups that leave the row, deletes by keys (first
// match, or every match for dynamic trigger timers), deletes by id, the generation that
// tells a reused timer id apart, and a full table.
#include <gtest/gtest.h>

#include <vector>

#include "component_fixture.h"

namespace {

using component_test::LONG_TIMER;

// The key set that arm stores and remove searches for. Four of the five fields share one type and
// the tests fill them by position in braces, so swapping two of those fields would still compile
// and quietly change which key a test varies.
struct Keys {
    Timer_Type type;
    ECOA__uint32 comp;
    ECOA__uint32 mod;
    ECOA__uint32 op;
    ECOA__uint32 seq;
};

constexpr Keys PLUCK_KEYS = {REQUEST_TIMEOUT, COMP_INSTANCE_ID, MOD_INSTANCE_ID,
                             PLUCK_REQUEST_OP_ID, 7};

// Runs against the one shared timer table, with no handler thread started here, so rows change
// only through the calls a test makes, as long as its timers do not expire meanwhile.
class TimerTable : public ::testing::Test {
  protected:
    void SetUp() override {
        setup_signal_handler();  // an expiry must never meet an unblocked SIGRTMIN
        // Empties the table for each test. The tests count on this when they expect the first
        // timer they arm to have id 0.
        pdBravo_Timer_Event_Manager__Initialise();
    }

    // The status from the set-up is dropped, so a refused timer goes unnoticed here. Callers have
    // to prove the result through present, remove or the captured output.
    void arm(const Keys& k, void* args = nullptr, ECOA__duration time = LONG_TIMER) {
        ECOA__return_status error = 0;
        pdBravo_Timer_Event_Manager__Setup_Timer(time, k.type, k.comp, k.mod, k.op, k.seq, args,
                                                 &error);
    }

    Timer_Manager_Error_Type remove(const Keys& k) {
        return pdBravo_Timer_Event_Manager__Delete_Timer_ID(k.type, k.comp, k.mod, k.op, k.seq);
    }

    // Probes a row through Get_Timer, which leaves it in place. The caller's seq is written only
    // when the row is found, so on a miss it keeps its earlier value.
    bool present(int timerID, ECOA__uint32* seq = nullptr) {
        Timer_Type type;
        ECOA__uint32 comp, mod, op, uid, s;
        void* args;
        const bool found =
            pdBravo_Timer_Event_Manager__Get_Timer(timerID, &type, &comp, &mod, &op, &uid, &s,
                                                   &args) == Timer_Manager_Error_Type_OK;
        if (found && seq != nullptr) {
            *seq = s;
        }
        return found;
    }

    component_test::Watchdog watchdog_{std::chrono::seconds(60)};
};

TEST_F(TimerTable, AfterInitialiseNoTimerIdAndNoKeysMatch) {
    // Starts one below the first valid id, so a negative id must be turned down as well as each
    // free row.
    for (int id = -1; id < TIMER_EVENT_MANAGER_TABLE_SIZE; ++id) {
        EXPECT_FALSE(present(id)) << id;
    }
    // Free rows hold zero keys: a delete with zero keys must still find nothing.
    EXPECT_EQ(remove({REQUEST_TIMEOUT, 0, 0, 0, 0}), Timer_Manager_Error_Type_FAILED_TO_FIND_TIMER);
    // Dynamic trigger timers are deleted by every match instead of the first, so finding no match
    // at all needs its own check.
    EXPECT_EQ(remove({DYNTRIG_TIMER, 0, 0, 0, 0}), Timer_Manager_Error_Type_FAILED_TO_FIND_TIMER);
    EXPECT_EQ(pdBravo_Timer_Event_Manager__Delete_RequestQoS_Timer_ID(0, 0),
              Timer_Manager_Error_Type_FAILED_TO_FIND_TIMER);
}

TEST_F(TimerTable, GetTimerReturnsTheFieldsAndLeavesTheRow) {
    int marker = 0;
    arm(PLUCK_KEYS, &marker);
    // The outputs start with values that differ from the expected ones, such as uid 99 against 0
    // and seq 0 against 7, so an output the lookup failed to write would show up.
    Timer_Type type = DYNTRIG_TIMER;
    ECOA__uint32 comp = 0, mod = 0, op = 0, uid = 99, seq = 0;
    void* args = nullptr;
    ASSERT_EQ(pdBravo_Timer_Event_Manager__Get_Timer(0, &type, &comp, &mod, &op, &uid, &seq, &args),
              Timer_Manager_Error_Type_OK);
    EXPECT_EQ(type, REQUEST_TIMEOUT);
    EXPECT_EQ(comp, COMP_INSTANCE_ID);
    EXPECT_EQ(mod, MOD_INSTANCE_ID);
    EXPECT_EQ(op, PLUCK_REQUEST_OP_ID);
    // Setup_Timer takes no uid, so a timer armed by keys reads back 0 here.
    EXPECT_EQ(uid, 0u);
    EXPECT_EQ(seq, 7u);
    EXPECT_EQ(args, &marker);
    EXPECT_TRUE(present(0));

    EXPECT_EQ(remove(PLUCK_KEYS), Timer_Manager_Error_Type_OK);
    EXPECT_EQ(remove(PLUCK_KEYS), Timer_Manager_Error_Type_FAILED_TO_FIND_TIMER);
    EXPECT_FALSE(present(0));
}

TEST_F(TimerTable, DeleteNeedsAllFiveKeys) {
    arm(PLUCK_KEYS);
    // Each entry differs from the armed keys in exactly one field. If the delete skipped comparing
    // that field, the entry would match and remove the row.
    const std::vector<Keys> others = {
        {DYNTRIG_TIMER, PLUCK_KEYS.comp, PLUCK_KEYS.mod, PLUCK_KEYS.op, PLUCK_KEYS.seq},
        {PLUCK_KEYS.type, PLUCK_KEYS.comp + 1, PLUCK_KEYS.mod, PLUCK_KEYS.op, PLUCK_KEYS.seq},
        {PLUCK_KEYS.type, PLUCK_KEYS.comp, PLUCK_KEYS.mod + 1, PLUCK_KEYS.op, PLUCK_KEYS.seq},
        {PLUCK_KEYS.type, PLUCK_KEYS.comp, PLUCK_KEYS.mod, PLUCK_KEYS.op + 1, PLUCK_KEYS.seq},
        {PLUCK_KEYS.type, PLUCK_KEYS.comp, PLUCK_KEYS.mod, PLUCK_KEYS.op, PLUCK_KEYS.seq + 1},
    };
    for (const Keys& k : others) {
        EXPECT_EQ(remove(k), Timer_Manager_Error_Type_FAILED_TO_FIND_TIMER);
    }
    EXPECT_TRUE(present(0));
}

// Two rows with equal keys: a request timer delete removes the lower row only, a dynamic
// trigger delete removes both.
TEST_F(TimerTable, EqualKeysFirstMatchOrEveryMatch) {
    struct Case {
        Timer_Type type;
        bool lowerLeft;
        bool upperLeft;
    };
    for (const Case c : {Case{REQUEST_TIMEOUT, false, true}, Case{DYNTRIG_TIMER, false, false}}) {
        SCOPED_TRACE(c.type);
        // Starts each case from an empty table, so the scans below see only the two rows armed in
        // this pass.
        pdBravo_Timer_Event_Manager__Initialise();
        const Keys k = {c.type, 1, 2, 3, 4};
        arm(k);
        int lower = -1;
        // Finds the row by scanning and stops at the first hit, because lower is then no longer
        // negative. It must run before the second arm, while only one row is in use.
        for (int id = 0; id < APOS_MAX_TIMERS && lower < 0; ++id) {
            if (present(id)) {
                lower = id;
            }
        }
        arm(k);
        int upper = -1;
        for (int id = 0; id < APOS_MAX_TIMERS; ++id) {
            if (id != lower && present(id)) {
                upper = id;
            }
        }
        ASSERT_GE(lower, 0);
        ASSERT_GE(upper, 0);
        EXPECT_EQ(remove(k), Timer_Manager_Error_Type_OK);
        EXPECT_EQ(present(lower), c.lowerLeft);
        EXPECT_EQ(present(upper), c.upperLeft);
        // The request case leaves its upper row armed, so this sweep removes it. Ids without a
        // timer merely report a status, which is ignored.
        for (int id = 0; id < APOS_MAX_TIMERS; ++id) {
            ECOA__return_status error;
            pdBravo_Timer_Event_Manager__Delete_Timer_ByID(id, &error);
        }
    }
}

TEST_F(TimerTable, QualityOfServiceTimersAreFoundByUidAndSequence) {
    ECOA__return_status error = 0;
    pdBravo_Timer_Event_Manager__Setup_RequestQoS_Timer(LONG_TIMER, REQUEST_QOS_TIMEOUT, 0xABCD, 5,
                                                        &error);
    // Each miss changes one key by one: first sequence 6 instead of 5, then uid 0xABCE instead of
    // 0xABCD. Only the exact pair may remove the row.
    EXPECT_EQ(pdBravo_Timer_Event_Manager__Delete_RequestQoS_Timer_ID(0xABCD, 6),
              Timer_Manager_Error_Type_FAILED_TO_FIND_TIMER);
    EXPECT_EQ(pdBravo_Timer_Event_Manager__Delete_RequestQoS_Timer_ID(0xABCE, 5),
              Timer_Manager_Error_Type_FAILED_TO_FIND_TIMER);
    EXPECT_EQ(pdBravo_Timer_Event_Manager__Delete_RequestQoS_Timer_ID(0xABCD, 5),
              Timer_Manager_Error_Type_OK);
    EXPECT_FALSE(present(0));
}

TEST_F(TimerTable, DeleteByIdReportsTheTimerStatus) {
    arm(PLUCK_KEYS);
    // 77 is neither of the statuses expected below, so it shows that the delete really writes its
    // result.
    ECOA__return_status error = 77;
    pdBravo_Timer_Event_Manager__Delete_Timer_ByID(0, &error);
    EXPECT_EQ(error, 0u);
    EXPECT_FALSE(present(0));
    pdBravo_Timer_Event_Manager__Delete_Timer_ByID(0, &error);
    EXPECT_EQ(error, 4u);  // no such timer any more
    // Deleting by id must free the table row too, so the delete by keys no longer finds it.
    EXPECT_EQ(remove(PLUCK_KEYS), Timer_Manager_Error_Type_FAILED_TO_FIND_TIMER);
}

// An expiry is matched by timer id and generation: after the timer is deleted and its id
// given to a new timer, the old expiry finds nothing.
TEST_F(TimerTable, ExpiredTimerLookupNeedsTheGeneration) {
    Timer_Type type;
    ECOA__uint32 comp, mod, op, uid, seq;
    void* args;
    arm(PLUCK_KEYS);
    // Read while the first timer is still armed: this is the value an expiry of that timer would
    // carry.
    const std::uint32_t first = Get_Timer_Generation(0);
    EXPECT_EQ(pdBravo_Timer_Event_Manager__Get_Expired_Timer(0, first, &type, &comp, &mod, &op,
                                                             &uid, &seq, &args),
              Timer_Manager_Error_Type_OK);
    EXPECT_EQ(seq, 7u);

    ASSERT_EQ(remove(PLUCK_KEYS), Timer_Manager_Error_Type_OK);
    Keys next = PLUCK_KEYS;
    // A different sequence number tells the new row from the old one: 7 before the reuse, 8 after.
    next.seq = 8;
    arm(next);
    ASSERT_TRUE(present(0));  // the id is reused
    const std::uint32_t second = Get_Timer_Generation(0);
    // Without this the next lookup would prove nothing, since an old expiry would look the same as
    // a new one.
    ASSERT_NE(first, second);
    EXPECT_EQ(pdBravo_Timer_Event_Manager__Get_Expired_Timer(0, first, &type, &comp, &mod, &op,
                                                             &uid, &seq, &args),
              Timer_Manager_Error_Type_FAILED_TO_FIND_TIMER);
    // The refused lookup must also leave the new row intact, so the current generation still finds
    // sequence 8.
    EXPECT_EQ(pdBravo_Timer_Event_Manager__Get_Expired_Timer(0, second, &type, &comp, &mod, &op,
                                                             &uid, &seq, &args),
              Timer_Manager_Error_Type_OK);
    EXPECT_EQ(seq, 8u);
}

// A timer set up while every row is in use is refused whole: nothing recorded, no timer of
// the table restarted, nothing leaked, so a freed row can be used again at once.
TEST_F(TimerTable, FullTableRefusesTheTimer) {
    io_capture::StdoutCapture capture;
    // Filling the empty table in order gives each row a sequence number equal to its id, which the
    // loop further down checks.
    for (ECOA__uint32 seq = 0; seq < TIMER_EVENT_MANAGER_TABLE_SIZE; ++seq) {
        arm({REQUEST_TIMEOUT, 1, 1, 1, seq});
    }
    // Sequence 1000 must not be among those just armed, so this test needs a table of at most 1000
    // rows, and of more than 42 for the delete below.
    arm({REQUEST_TIMEOUT, 1, 1, 1, 1000});
    EXPECT_NE(capture.text().find("timer not set up\n"), std::string::npos);
    EXPECT_EQ(remove({REQUEST_TIMEOUT, 1, 1, 1, 1000}),
              Timer_Manager_Error_Type_FAILED_TO_FIND_TIMER);
    // Had the refused timer overwritten a row, that row would now read 1000 instead of its own id.
    for (int id = 0; id < TIMER_EVENT_MANAGER_TABLE_SIZE; ++id) {
        ECOA__uint32 seq = 0;
        ASSERT_TRUE(present(id, &seq)) << id;
        EXPECT_EQ(seq, static_cast<ECOA__uint32>(id));
    }

    // Row 42 becomes the only free one, so the timer with sequence 2000 has to land at id 42.
    ASSERT_EQ(remove({REQUEST_TIMEOUT, 1, 1, 1, 42}), Timer_Manager_Error_Type_OK);
    arm({REQUEST_TIMEOUT, 1, 1, 1, 2000});
    ECOA__uint32 seq = 0;
    ASSERT_TRUE(present(42, &seq));
    EXPECT_EQ(seq, 2000u);
}

}  // namespace
