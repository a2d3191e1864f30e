// dbServer's counters: the outcome of a query, the cumulative histogram and the JSON the
// monitor reads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "deployment_table.h"
#include "server_metrics.h"

using namespace std::chrono_literals;

// The outcome follows the engine's status, never the wording of its error text.
TEST(ServerMetrics, TellsTheOutcomeOfAQuery) {
    using dbserver::Outcome;
    using dbserver::QueryStatus;
    // Text and status are separate fields, so a case can make them disagree: "ERROR: interrupted"
    // with QueryStatus::error must give Outcome::error, though its wording resembles a time-out. A
    // cut result still counts as rows, and status rows with a row count of 0 gives empty.
    struct Case {
        dbserver::QueryResult result;
        Outcome outcome;
    };
    for (const Case& c : {
             Case{{"1|2", QueryStatus::rows, 1}, Outcome::rows},
             Case{{"1|2\n3|4", QueryStatus::cut, 2}, Outcome::rows},
             Case{{"", QueryStatus::rows, 0}, Outcome::empty},
             Case{{"ERROR: no such table: x", QueryStatus::error, 0}, Outcome::error},
             Case{{"ERROR: interrupted: ran longer than 5 ms", QueryStatus::timed_out, 0},
                  Outcome::interrupted},
             Case{
                 {"ERROR: canceling statement due to statement timeout", QueryStatus::timed_out, 0},
                 Outcome::interrupted},
             // A column of that name, or a statement that quotes it, is not a time-out.
             Case{{"ERROR: no such column: statement timeout", QueryStatus::error, 0},
                  Outcome::error},
             Case{{"ERROR: interrupted", QueryStatus::error, 0}, Outcome::error},
         }) {
        EXPECT_EQ(dbserver::outcome_of(c.result), c.outcome) << c.result.text;
    }
}

TEST(ServerMetrics, CountsPerClientWithCumulativeBuckets) {
    dbserver::ServerMetrics m;
    const auto now = dbserver::ServerMetrics::Clock::now();
    // The service times are chosen to fall in different buckets. Two of 50 us are within 0.0001 s,
    // 3000 us first counts at 0.005 s, and 200000 us is above 0.1 s. Since a bucket includes those
    // below it, the expected counts run 2, 3, 3 and, at +Inf, 4.
    for (std::chrono::microseconds service : {50us, 50us, 3000us, 200000us}) {
        m.request(1);
        m.answer(1, dbserver::Outcome::rows, service, now);
    }
    // Client 0 asks but gets no answer, so its request counter reads 1 while its last_answer_age_s
    // must be null in the JSON rather than a number.
    m.request(0);
    const std::string text = m.prometheus_text();
    const std::string bravo = deployment::clients[1].PD_NAME;
    const std::string alpha = deployment::clients[0].PD_NAME;
    for (const std::string& line :
         {"dbserver_requests_total{pd=\"" + bravo + "\"} 4",
          "dbserver_requests_total{pd=\"" + alpha + "\"} 1",
          "dbserver_answers_total{pd=\"" + bravo + "\",outcome=\"rows\"} 4",
          "dbserver_service_seconds_bucket{pd=\"" + bravo + "\",le=\"0.0001\"} 2",
          "dbserver_service_seconds_bucket{pd=\"" + bravo + "\",le=\"0.005\"} 3",
          "dbserver_service_seconds_bucket{pd=\"" + bravo + "\",le=\"0.1\"} 3",
          "dbserver_service_seconds_bucket{pd=\"" + bravo + "\",le=\"+Inf\"} 4",
          "dbserver_service_seconds_count{pd=\"" + bravo + "\"} 4",
          std::string("# TYPE dbserver_service_seconds histogram")}) {
        // The newline ends the match at the value, so that a sample of 40 does not pass for the
        // expected 4.
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
    }
    // Passing a time 2 s after the recorded answers gives an exact age without sleeping.
    const auto j = nlohmann::json::parse(m.stats_json(now + 2s));
    EXPECT_EQ(j["clients"][bravo]["requests"], 4);
    EXPECT_NEAR(j["clients"][bravo]["last_answer_age_s"].get<double>(), 2.0, 1e-6);
    EXPECT_TRUE(j["clients"][alpha]["last_answer_age_s"].is_null()) << "never answered";
    // The extra entry is for service times beyond the last bound.
    EXPECT_EQ(j["clients"][bravo]["buckets"].size(), dbserver::ServerMetrics::BUCKETS.size() + 1);
}
