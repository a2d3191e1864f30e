// Asking the other peers' /stats.json.
#include "peer_stats.h"

#include <pthread.h>

#include <algorithm>
#include <memory>

#include <httplib.h>

namespace monitor {

namespace {

// Polls two HTTP peers from one background thread and hands out copies of their last answers. A
// call to views() extends wanted_until_ and wakes the thread if it was idle; run() then asks
// without holding the lock, derives request rates from a sliding window of samples, and publishes
// answers, rates and history under mutex_. The samples belong to the thread alone and need no
// lock. Once nobody has looked for WATCHED_FOR, the thread sleeps until the next look or the
// destructor.
constexpr auto PERIOD = std::chrono::milliseconds(500);
constexpr auto RATE_WINDOW = std::chrono::seconds(5);
constexpr auto WATCHED_FOR = std::chrono::seconds(10);  // after the last look
constexpr std::size_t ANSWER_MAX = 256 * 1024;          // far above what a peer sends

// A client per peer, kept alive between asks: no connection set up twice a second.
std::unique_ptr<httplib::Client> client_of(const peer::HttpEndpoint& at) {
    auto client = std::make_unique<httplib::Client>(at.host, at.port);
    // The arguments are seconds and microseconds: 0.3 s to connect or write, 0.5 s to read. Both
    // peers are asked in turn on one thread, so a slow one also delays the other.
    client->set_connection_timeout(0, 300000);
    client->set_read_timeout(0, 500000);
    client->set_write_timeout(0, 300000);
    client->set_keep_alive(true);
    return client;
}

PeerView ask(httplib::Client& client, const peer::HttpEndpoint& at) {
    PeerView view;
    std::string body;
    const auto result = client.Get("/stats.json", [&](const char* data, std::size_t size) {
        body.append(data, size);
        // Returning false cancels the request, so an oversized answer ends in the "no answer"
        // branch below instead of growing `body` further.
        return body.size() <= ANSWER_MAX;
    });
    if (!result) {
        view.error = "no answer from " + peer::endpoint_url(at) + " (" +
                     httplib::to_string(result.error()) + ")";
        return view;
    }
    if (result->status != 200) {
        view.error = peer::endpoint_url(at) + " answered " + std::to_string(result->status);
        view.refused_status = result->status;
        return view;
    }
    // With exceptions switched off, bad JSON comes back as a discarded value. Arrays and plain
    // values are turned down as well, so a reached view always holds an object.
    view.stats = nlohmann::json::parse(body, nullptr, false);
    if (view.stats.is_discarded() || !view.stats.is_object()) {
        view.error = peer::endpoint_url(at) + " sent no JSON object";
        view.stats = nullptr;
        return view;
    }
    view.reached = true;
    view.answered = std::chrono::steady_clock::now();
    return view;
}

double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::vector<double> service_counts(const nlohmann::json& stats) {
    std::vector<double> counts;
    if (!stats.is_object() || !stats.contains("clients") || !stats["clients"].is_object()) {
        return counts;
    }
    for (const auto& [pd, c] : stats["clients"].items()) {
        const nlohmann::json buckets = c.value("buckets", nlohmann::json::array());
        // Clients may have bucket lists of different lengths: [1, 2] and [3, 4, 5] add up to [4,
        // 6, 5].
        counts.resize(std::max(counts.size(), buckets.size()), 0.0);
        for (std::size_t b = 0; b < buckets.size(); ++b) {
            counts[b] += buckets[b].get<double>();
        }
    }
    return counts;
}

nlohmann::json PeerStats::history() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return history_.json();
}

std::vector<double> PeerStats::service_before(double seconds) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return history_.service_before(seconds);
}

PeerStats::PeerStats(peer::HttpEndpoint dbserver, peer::HttpEndpoint pf_manager)
    : dbserver_at_(std::move(dbserver)), pf_manager_at_(std::move(pf_manager)) {
    // Started in the body, when all members are built, because run() uses them at once.
    thread_ = std::thread([this] { run(); });
}

PeerStats::~PeerStats() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex: otherwise the thread could test its condition, miss the
        // notification and go to sleep, and join() would hang.
        stop_.store(true);
    }
    wake_.notify_all();
    thread_.join();
}

PeerViews PeerStats::views(bool fresh) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    const bool idle = now >= wanted_until_;
    wanted_until_ = now + WATCHED_FOR;
    if (idle) {
        wake_.notify_all();
    }
    // Waits only if the last poll is more than 1 s old. The wait releases the lock and ends when
    // polls_ changes, which an ask already under way can bring about; after a second the old views
    // are returned.
    if (fresh && now - polled_at_ > 2 * PERIOD) {
        const std::uint64_t seen = polls_;
        polled_.wait_for(lock, std::chrono::seconds(1), [&] { return polls_ != seen; });
    }
    return views_;
}

void PeerStats::run() {
    pthread_setname_np(pthread_self(), "peer-stats");
    const auto dbserver = client_of(dbserver_at_);
    const auto pf_manager = client_of(pf_manager_at_);
    unsigned turn = 0;
    while (!stop_.load()) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_.load() || Clock::now() < wanted_until_; });
            if (stop_.load()) {
                return;
            }
        }
        const auto started = Clock::now();
        // Asked without the lock, so that views() is not held up by the network.
        PeerView db = ask(*dbserver, dbserver_at_);
        // PF_Manager's view changes in seconds: asked every other turn.
        const bool ask_pf_manager = (turn++ % 2) == 0;
        PeerView pfm = ask_pf_manager ? ask(*pf_manager, pf_manager_at_) : PeerView{};
        std::map<std::string, double> rates;
        if (db.reached && db.stats.contains("clients") && db.stats["clients"].is_object()) {
            std::map<std::string, double> counts;
            for (const auto& [pd, c] : db.stats["clients"].items()) {
                counts[pd] = c.value("requests", 0.0);
            }
            samples_.emplace_back(db.answered, counts);
            // Trims to 5 s but keeps two samples. After an unwatched pause these are the last one
            // before it and the new one, so the first rates are averages over the pause.
            while (samples_.size() > 2 &&
                   samples_.back().first - samples_.front().first > RATE_WINDOW) {
                samples_.pop_front();
            }
            const auto& [t0, first] = samples_.front();
            const double dt = std::chrono::duration<double>(db.answered - t0).count();
            for (const auto& [pd, n] : counts) {
                const auto was = first.find(pd);
                if (dt > 0 && was != first.end()) {
                    // 120 requests at the start of the window and 170 five seconds later give 10 a
                    // second. A lone sample is its own start, so dt is 0 and there is no rate.
                    rates[pd] = (n - was->second) / dt;
                }
            }
        } else {
            // Starts afresh after a failed ask, so no rate spans the outage.
            samples_.clear();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A failed ask keeps the time of the last answer, so that its age shows.
            if (!db.reached) {
                db.answered = views_.dbserver.answered;
            }
            if (!pfm.reached) {
                pfm.answered = views_.pf_manager.answered;
            }
            views_.dbserver = std::move(db);
            if (ask_pf_manager) {
                views_.pf_manager = std::move(pfm);
            }
            views_.request_rates = std::move(rates);
            // Reads views_ because `db` has been moved from. A turn without an answer adds no
            // history point.
            if (views_.dbserver.reached) {
                history_.add(wall_now(), views_.request_rates,
                             service_counts(views_.dbserver.stats));
            }
            polled_at_ = Clock::now();
            ++polls_;
        }
        polled_.notify_all();
        std::unique_lock<std::mutex> lock(mutex_);
        // Timed from the start of the turn: asks that took 120 ms leave a wait of 380 ms, and asks
        // longer than the period leave none.
        wake_.wait_until(lock, started + PERIOD, [this] { return stop_.load(); });
    }
}

}  // namespace monitor
