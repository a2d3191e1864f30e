// One description of a peer's figures, rendered two ways: the Prometheus text for /metrics
// and a JSON object for the console, so that a new figure is one entry here and shows in
// both.  A registry is filled afresh for each rendering from the peer's own counters (it
// keeps no state between requests and needs no lock).
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace peer {

class MetricRegistry {
  public:
    using Labels = std::vector<std::pair<std::string, std::string>>;
    enum class Type { counter, gauge, histogram };

    struct Sample {
        Labels labels;
        double value = 0;
    };
    //! A histogram's series: observations per bucket (not cumulative; the last is above
    //! every bound) and their sum.
    struct Series {
        Labels labels;
        std::vector<double> counts;
        double sum = 0;
    };
    struct Family {
        std::string name;
        Type type = Type::gauge;
        std::string help;
        std::string title;           // a short column heading for the console; "" for none
        std::vector<double> bounds;  // histogram: upper bounds of the buckets, in order
        std::vector<Sample> samples;
        std::vector<Series> series;
    };

    //! \brief Starts family `name`; `title` makes it a column of the console.  The reference
    //! stays valid as long as the registry.
    Family& add(std::string name, Type type, std::string help, std::string title = "");
    //! \brief A histogram family with the buckets' upper bounds.
    Family& add_histogram(std::string name, std::vector<double> bounds, std::string help,
                          std::string title = "");

    static void sample(Family& family, Labels labels, double value);
    static void observe(Family& family, Labels labels, std::vector<double> counts, double sum);

    //! \brief Every family in the Prometheus text exposition format (version 0.0.4).
    std::string prometheus_text() const;
    //! \brief {"families":[{"name","type","help","title","labels":{..}|..., "samples":[...]}]}
    //! with a histogram's "bounds" and "series" ({"labels","counts","sum"}).
    nlohmann::json json() const;

    const std::deque<Family>& families() const { return families_; }

  private:
    std::deque<Family> families_;
};

const char* type_name(MetricRegistry::Type type);

//! \brief What every peer adds to its figures: `<program>_build_info` (version, commit,
//! engine) and the process_* figures of this process (CPU seconds, resident memory, open
//! files and their limit, start time), read from /proc.
void add_process_metrics(MetricRegistry& registry, const std::string& program,
                         const std::string& engine = "");

//! The version and commit this program was built from ("unknown" outside a git checkout).
const char* build_version();
const char* build_commit();

}  // namespace peer
