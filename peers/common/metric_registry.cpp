// The registry's two renderings and the figures every peer adds.
#include "metric_registry.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "build_info.h"
#include "metrics_text.h"

namespace peer {

namespace {

// Uses %g, so a bound keeps up to six significant digits and no trailing zeros: 0.5 gives "0.5"
// and 10.0 gives "10".
std::string bound_text(double bound) {
    char le[32];
    std::snprintf(le, sizeof le, "%g", bound);
    return le;
}

// Starts from an explicit object so that an empty label list renders as {} and not as null. If a
// key occurs twice, the later value wins.
nlohmann::json labels_json(const MetricRegistry::Labels& labels) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : labels) {
        out[k] = v;
    }
    return out;
}

// Fields of /proc/self/stat after the command name (which may hold spaces): field 3 first.
std::vector<std::string> stat_fields() {
    std::ifstream in("/proc/self/stat");
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name may itself contain a parenthesis, so the last one ends it: for "12 (a) b) S 1" the
    // first field returned is "S".
    const auto close = all.rfind(')');
    std::vector<std::string> fields;
    // An unreadable file leaves the text empty and ends here too; the empty result makes every
    // figure taken from it 0.
    if (close == std::string::npos) {
        return fields;
    }
    std::istringstream rest(all.substr(close + 1));
    for (std::string f; rest >> f;) {
        fields.push_back(f);
    }
    return fields;
}

// Looks at the first word of each line for the boot time in seconds since the epoch, and gives 0
// when no such line is found.
double boot_time() {
    std::ifstream in("/proc/stat");
    for (std::string key; in >> key;) {
        if (key == "btime") {
            double t = 0;
            in >> t;
            return t;
        }
        // Drops the rest of the line, so that the next word read is a key again and not one of
        // this line's numbers.
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

}  // namespace

const char* type_name(MetricRegistry::Type type) {
    switch (type) {
        case MetricRegistry::Type::counter:
            return "counter";
        case MetricRegistry::Type::gauge:
            return "gauge";
        case MetricRegistry::Type::histogram:
            return "histogram";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "untyped";
}

// Appending to a deque does not move its existing elements, which is why callers may hold the
// returned reference while adding more families. Names are not compared, so adding one twice makes
// two families.
MetricRegistry::Family& MetricRegistry::add(std::string name, Type type, std::string help,
                                            std::string title) {
    Family f;
    f.name = std::move(name);
    f.type = type;
    f.help = std::move(help);
    f.title = std::move(title);
    families_.push_back(std::move(f));
    return families_.back();
}

MetricRegistry::Family& MetricRegistry::add_histogram(std::string name, std::vector<double> bounds,
                                                      std::string help, std::string title) {
    // The reference is to the stored family, so bounds set after the append still land in the
    // registry.
    Family& f = add(std::move(name), Type::histogram, std::move(help), std::move(title));
    f.bounds = std::move(bounds);
    return f;
}

void MetricRegistry::sample(Family& family, Labels labels, double value) {
    family.samples.push_back({std::move(labels), value});
}

void MetricRegistry::observe(Family& family, Labels labels, std::vector<double> counts,
                             double sum) {
    // Keeps one count per bound plus one for values above them all, so the family's bounds must be
    // set first. With bounds {1, 5}, counts {3, 2} become {3, 2, 0}; surplus counts are cut off.
    counts.resize(family.bounds.size() + 1, 0.0);
    family.series.push_back({std::move(labels), std::move(counts), sum});
}

std::string MetricRegistry::prometheus_text() const {
    MetricsText m;
    for (const Family& f : families_) {
        m.family(f.name, type_name(f.type), f.help);
        for (const Sample& s : f.samples) {
            m.sample(f.name, s.labels, s.value);
        }
        for (const Series& s : f.series) {
            // Stored counts are per bucket, but the text format wants running totals. Bounds {1,
            // 5} with counts {3, 2, 1} give le="1" 3, le="5" 5 and le="+Inf" 6.
            double cumulative = 0;
            for (std::size_t b = 0; b < s.counts.size(); ++b) {
                cumulative += s.counts[b];
                // A fresh copy for each bucket keeps "le" out of the stored labels and stops it
                // piling up from one bucket to the next.
                Labels labels = s.labels;
                labels.emplace_back("le", b < f.bounds.size() ? bound_text(f.bounds[b]) : "+Inf");
                m.sample(f.name + "_bucket", labels, cumulative);
            }
            m.sample(f.name + "_sum", s.labels, s.sum);
            // After the loop the running total equals the "+Inf" bucket, as the format requires of
            // the count.
            m.sample(f.name + "_count", s.labels, cumulative);
        }
    }
    return m.text();
}

nlohmann::json MetricRegistry::json() const {
    nlohmann::json families = nlohmann::json::array();
    for (const Family& f : families_) {
        nlohmann::json j = {
            {"name", f.name}, {"type", type_name(f.type)}, {"help", f.help}, {"title", f.title}};
        if (f.type == Type::histogram) {
            // Bounds and counts go out as stored, not cumulative, so a reader of the JSON must add
            // buckets up itself; counts has one entry more than bounds.
            j["bounds"] = f.bounds;
            nlohmann::json series = nlohmann::json::array();
            for (const Series& s : f.series) {
                series.push_back(
                    {{"labels", labels_json(s.labels)}, {"counts", s.counts}, {"sum", s.sum}});
            }
            j["series"] = series;
        } else {
            nlohmann::json samples = nlohmann::json::array();
            for (const Sample& s : f.samples) {
                samples.push_back({{"labels", labels_json(s.labels)}, {"value", s.value}});
            }
            j["samples"] = samples;
        }
        families.push_back(j);
    }
    return {{"families", families}};
}

const char* build_version() {
    return PEER_BUILD_VERSION;
}

const char* build_commit() {
    return PEER_BUILD_COMMIT;
}

void add_process_metrics(MetricRegistry& registry, const std::string& program,
                         const std::string& engine) {
    using Type = MetricRegistry::Type;
    MetricRegistry::Labels build{{"version", build_version()}, {"commit", build_commit()}};
    // Without an engine the label is left out altogether, not written with an empty value.
    if (!engine.empty()) {
        build.emplace_back("engine", engine);
    }
    MetricRegistry::sample(registry.add(program + "_build_info", Type::gauge,
                                        "Always 1; the labels say what this program was built "
                                        "from (and, for dbServer, the engine it serves)."),
                           build, 1);

    const std::vector<std::string> f = stat_fields();  // f[0] is field 3 of proc(5)
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    // Field 14 is f[11]. A field that is absent reads as 0, so a failed read yields zero figures
    // and not an access past the end.
    const auto field = [&f](std::size_t n) {  // field n of proc(5), counted from 1
        return n >= 3 && n - 3 < f.size() ? std::stod(f[n - 3]) : 0.0;
    };
    // Both fields count clock ticks: 250 user and 50 system ticks at 100 per second make 3
    // seconds.
    MetricRegistry::sample(registry.add("process_cpu_seconds_total", Type::counter,
                                        "User and system CPU time spent, in seconds."),
                           {}, (field(14) + field(15)) / ticks);
    // Field 24 counts pages and needs the page size; field 23, used next, is in bytes already.
    MetricRegistry::sample(registry.add("process_resident_memory_bytes", Type::gauge,
                                        "Resident memory size in bytes."),
                           {}, field(24) * page);
    MetricRegistry::sample(
        registry.add("process_virtual_memory_bytes", Type::gauge, "Virtual memory size in bytes."),
        {}, field(23));
    // Field 22 is in ticks since boot: boot at 1000000 and 5000 ticks at 100 per second give
    // 1000050.
    MetricRegistry::sample(registry.add("process_start_time_seconds", Type::gauge,
                                        "Start time of the process since the epoch, in seconds."),
                           {}, boot_time() + field(22) / ticks);
    std::error_code ec;
    double open = 0;
    // The error_code forms report failure through ec without throwing; a directory that cannot be
    // opened leaves the count at 0.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++open;
    }
    // The guard keeps that case at 0, where the subtraction would give -1.
    MetricRegistry::sample(
        registry.add("process_open_fds", Type::gauge, "Number of open file descriptors."), {},
        open > 0 ? open - 1 : 0);  // less the one the listing itself holds
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    MetricRegistry::sample(
        registry.add("process_max_fds", Type::gauge, "Maximum number of open file descriptors."),
        {}, static_cast<double>(limit.rlim_cur));
}

}  // namespace peer
