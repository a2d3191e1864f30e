// The bounded HTTP side: cpp-httplib parses; this file decides how many connections, bytes
// and seconds a client gets.  Debian ships the library compiled, so its own limits are
// fixed there (it would buffer a header line of any length, and wait for a slow client
// without end); the server therefore reads every request through a stream of its own that
// holds each request to a byte budget and a deadline, and serves connections from a pool
// of its own with a bounded queue.
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "peer_udp.h"

namespace peer {

namespace {

using Clock = std::chrono::steady_clock;

// The HTTP threads never compete with a peer's UDP loop: whatever the thread that started
// them runs under (dbServer's loop is SCHED_FIFO), they run under ordinary scheduling, niced.
void become_background_thread(const char* name) {
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    pthread_setname_np(pthread_self(), name);
}

// The status of the last response written on this thread (the library's logger sees it).
thread_local int last_status = 0;

// At most half of `n` (and one) for a single client address.
std::size_t share_of(std::size_t n) {
    return std::max<std::size_t>(1, n / 2);
}

// Set on the reserved worker's thread: it serves no event stream.
thread_local bool on_reserved_worker = false;

// Whether the whole head of a request has come on `sock` (looked at, not taken); its path
// into `path` when asked.
bool head_arrived(int sock, std::size_t head_bytes, std::string* path = nullptr) {
    // One buffer a thread: the reserved worker looks at every waiting connection every few
    // milliseconds, and a buffer each time would be an allocation each time.
    thread_local std::vector<char> buffer;
    buffer.resize(head_bytes);
    const ssize_t n = recv(sock, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) {
        return false;
    }
    const std::string_view got(buffer.data(), static_cast<std::size_t>(n));
    if (got.find("\r\n\r\n") == std::string_view::npos) {
        return false;
    }
    if (path != nullptr) {
        const auto start = got.find(' ');
        const auto end =
            start == std::string_view::npos ? start : got.find_first_of(" ?", start + 1);
        *path = end == std::string_view::npos ? ""
                                              : std::string(got.substr(start + 1, end - start - 1));
    }
    return true;
}

// Every connection from accept to close: a bounded queue, a fixed set of workers, and no
// client address holding more than its share of either.  A worker takes the oldest waiting
// connection whose address is below its share of the workers.  One more worker is kept for
// a connection whose request has come whole while no other worker may take it (all busy,
// or its address at its share): it serves that one request and closes, so
// clients that hold connections idle or send slowly, even from the scraper's own address,
// cannot keep a scraper's complete request waiting.
class Gate {
  public:
    using Serve = std::function<void(int sock, bool reserved)>;

    Gate(const HttpLimits& limits, Serve serve) : limits_(limits), serve_(std::move(serve)) {}
    ~Gate() { shutdown(); }

    void start() {
        for (std::size_t i = 0; i < limits_.workers; ++i) {
            threads_.emplace_back([this] { work(); });
        }
        threads_.emplace_back([this] { work_reserved(); });
    }

    //! False when there is no room for one more connection from `address`.  Where the
    //! queue or the address's share of it is full, the oldest waiting connection (of that
    //! address) that has not sent its whole head in all that time makes room: a slow client
    //! cannot keep a prompt one out.  Returns the socket that made room in `evicted` (or -1),
    //! to be refused by the caller.
    bool offer(int sock, const std::string& address, int* evicted) {
        std::lock_guard<std::mutex> lock(mutex_);
        *evicted = -1;
        if (stopped_) {
            return false;
        }
        const bool queue_full = queue_.size() >= limits_.waiting;
        const bool share_full = waiting_[address] >= share_of(limits_.waiting);
        if (queue_full || share_full) {
            const auto slow = std::find_if(queue_.begin(), queue_.end(), [&](const Waiting& q) {
                return (!share_full || q.address == address) &&
                       !head_arrived(q.sock, limits_.head_bytes);
            });
            if (slow == queue_.end()) {
                forget_if_idle(address);
                return false;
            }
            *evicted = slow->sock;
            const std::string slow_address = slow->address;
            queue_.erase(slow);
            --waiting_[slow_address];
            forget_if_idle(slow_address);
        }
        ++waiting_[address];
        queue_.push_back({sock, address});
        someone_waits_.store(true);
        wake_.notify_all();
        return true;
    }

    //! A path whose requests the reserved worker leaves to the others (an event stream,
    //! which would hold it).  Before start().
    void leave_to_others(const std::string& path) { long_paths_.insert(path); }

    //! True while a connection waits for a worker (a kept-alive one then gives its up).
    bool someone_waits() const { return someone_waits_.load(); }

    //! One more event stream for `address`; false when it has its share or all are open.
    bool open_stream(const std::string& address) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (streams_total_ >= limits_.streams || streams_[address] >= share_of(limits_.streams)) {
            if (streams_[address] == 0) {
                streams_.erase(address);
            }
            return false;
        }
        ++streams_total_;
        ++streams_[address];
        return true;
    }
    void close_stream(const std::string& address) {
        std::lock_guard<std::mutex> lock(mutex_);
        --streams_total_;
        if (--streams_[address] == 0) {
            streams_.erase(address);
        }
    }

    void shutdown() {
        std::deque<Waiting> left;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) {
                return;
            }
            stopped_ = true;
            left.swap(queue_);
        }
        wake_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
        for (const Waiting& w : left) {
            close(w.sock);
        }
    }

  private:
    struct Waiting {
        int sock;
        std::string address;
    };

    void forget_if_idle(const std::string& address) {
        if (waiting_[address] == 0 && serving_[address] == 0) {
            waiting_.erase(address);
            serving_.erase(address);
        }
    }

    // Takes the waiting connection at `at` off the queue (the lock held).
    Waiting take(std::deque<Waiting>::iterator at) {
        Waiting w = std::move(*at);
        queue_.erase(at);
        someone_waits_.store(!queue_.empty());
        --waiting_[w.address];
        return w;
    }

    void work() {
        become_background_thread("http-worker");
        for (;;) {
            Waiting w;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                auto next = queue_.end();
                ++idle_;
                wake_.wait(lock, [&] {
                    next = std::find_if(queue_.begin(), queue_.end(), [&](const Waiting& q) {
                        return serving_[q.address] < share_of(limits_.workers);
                    });
                    return stopped_ || next != queue_.end();
                });
                --idle_;
                if (stopped_) {
                    return;
                }
                w = take(next);
                ++serving_[w.address];
            }
            serve_(w.sock, false);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --serving_[w.address];
                forget_if_idle(w.address);
            }
            wake_.notify_all();
        }
    }

    // The reserved worker looks at the waiting connections every few milliseconds (a head
    // that comes whole wakes nobody).
    void work_reserved() {
        become_background_thread("http-reserved");
        on_reserved_worker = true;
        for (;;) {
            Waiting w;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                auto next = queue_.end();
                while (!stopped_) {
                    next = std::find_if(queue_.begin(), queue_.end(), [&](const Waiting& q) {
                        const bool others_may =
                            idle_ > 0 && serving_[q.address] < share_of(limits_.workers);
                        std::string path;
                        return !others_may && head_arrived(q.sock, limits_.head_bytes, &path) &&
                               long_paths_.count(path) == 0;
                    });
                    if (next != queue_.end()) {
                        break;
                    }
                    wake_.wait_for(lock, std::chrono::milliseconds(10));
                }
                if (stopped_) {
                    return;
                }
                w = take(next);
                forget_if_idle(w.address);
            }
            serve_(w.sock, true);
            wake_.notify_all();
        }
    }

    const HttpLimits& limits_;
    const Serve serve_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Waiting> queue_;
    std::map<std::string, std::size_t> waiting_;
    std::map<std::string, std::size_t> serving_;
    std::map<std::string, std::size_t> streams_;
    std::size_t streams_total_ = 0;
    std::size_t idle_ = 0;              // workers (not the reserved one) waiting for a connection
    std::set<std::string> long_paths_;  // set before start, read only after
    std::atomic<bool> someone_waits_{false};
    bool stopped_ = false;
    std::vector<std::thread> threads_;
};

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

bool wait_for(int sock, short events, int timeout_ms) {
    pollfd p{sock, events, 0};
    for (;;) {
        const int n = poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

std::string address_of(const sockaddr_storage& a, int* port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        *port = ntohs(in->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        *port = ntohs(in6->sin6_port);
    }
    return text;
}

// One connection's socket as the library reads it: each request gets `head_bytes` and
// `head_time`, whatever the client sends or withholds; each write waits `write_time` at most.
class BoundedStream : public httplib::Stream {
  public:
    BoundedStream(int sock, const HttpLimits& limits) : sock_(sock), limits_(limits) {}

    void begin_request() {
        budget_ = limits_.head_bytes;
        deadline_ = Clock::now() + limits_.head_time;
    }
    //! True when the next request starts within `wait` (kept-alive connections); false
    //! at once when `give_up` says another connection waits for this one's worker.
    bool next_request_within(std::chrono::milliseconds wait,
                             const std::function<bool()>& give_up) const {
        if (used_ < filled_) {
            return true;
        }
        const auto until = Clock::now() + wait;
        for (;;) {
            if (give_up()) {
                return false;
            }
            const int left = remaining_ms(until);
            if (wait_for(sock_, POLLIN, std::min(left, 20))) {
                return true;
            }
            if (left <= 20) {
                return false;
            }
        }
    }

    bool is_readable() const override {
        return used_ < filled_ || wait_for(sock_, POLLIN, remaining_ms(deadline_));
    }
    bool is_writable() const override {
        return wait_for(sock_, POLLOUT, static_cast<int>(limits_.write_time.count()));
    }

    ssize_t read(char* ptr, size_t size) override {
        if (budget_ == 0) {
            return -1;  // the request is larger than any this server takes
        }
        if (used_ == filled_) {
            if (!wait_for(sock_, POLLIN, remaining_ms(deadline_))) {
                return -1;  // too slow: the deadline counts from the request's start
            }
            const ssize_t n = recv(sock_, buffer_, sizeof buffer_, 0);
            if (n <= 0) {
                return n;
            }
            used_ = 0;
            filled_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min({size, filled_ - used_, budget_});
        std::memcpy(ptr, buffer_ + used_, n);
        used_ += n;
        budget_ -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        std::size_t sent = 0;
        while (sent < size) {
            if (!wait_for(sock_, POLLOUT, static_cast<int>(limits_.write_time.count()))) {
                return -1;
            }
            const ssize_t n = send(sock_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (n <= 0) {
                return -1;
            }
            sent += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        port = -1;
        if (getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            ip = address_of(a, &port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        port = -1;
        if (getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            ip = address_of(a, &port);
        }
    }
    socket_t socket() const override { return sock_; }

  private:
    int sock_;
    const HttpLimits& limits_;
    char buffer_[4096];
    std::size_t used_ = 0;
    std::size_t filled_ = 0;
    std::size_t budget_ = 0;
    Clock::time_point deadline_;
};

// The library's server, with the socket, the accepting and the connections its own: the
// library parses each request and runs the routes.
class GuardedServer : public httplib::Server {
  public:
    explicit GuardedServer(const HttpLimits& limits)
        : limits_(limits),
          gate_(limits, [this](int sock, bool reserved) { serve(sock, reserved); }) {}
    ~GuardedServer() override {
        halt();
        if (listen_sock_ >= 0) {
            close(listen_sock_);  // bound, never served
        }
    }

    //! Binds `host`:`port` with SO_REUSEADDR only (a port in TIME_WAIT), never SO_REUSEPORT
    //! as the library would: a port another socket listens on stays taken.  The library
    //! keeps the socket (its streams run while it is open); the accepting is ours.
    bool bind_exclusive(const std::string& host, int port) {
        set_socket_options([this](socket_t sock) {
            const int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            fcntl(sock, F_SETFD, FD_CLOEXEC);
            listen_sock_ = sock;
        });
        if (!bind_to_port(host, port) || listen_sock_ < 0) {
            listen_sock_ = -1;
            return false;
        }
        ::listen(listen_sock_, 128);  // a deeper backlog than the library's
        gate_.start();
        return true;
    }

    //! Accepts until halt(); runs on the listener thread.
    void accept_loop() {
        while (!halting_.load()) {
            if (!wait_for(listen_sock_, POLLIN, 100)) {
                continue;
            }
            sockaddr_storage from{};
            socklen_t len = sizeof from;
            const int sock =
                accept4(listen_sock_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
            if (sock < 0) {
                continue;
            }
            int port = 0;
            int evicted = -1;
            const bool taken = gate_.offer(sock, address_of(from, &port), &evicted);
            for (const int refused : {taken ? -1 : sock, evicted}) {
                if (refused >= 0) {
                    static constexpr char busy[] =
                        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                        "Connection: close\r\n\r\n";
                    send(refused, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    close(refused);
                }
            }
        }
        close(listen_sock_);
        listen_sock_ = -1;
    }

    //! Stops accepting, wakes every connection that waits on its client (so that a stop
    //! does not wait for their deadlines) and joins the workers.
    void halt() {
        halting_.store(true);
        {
            std::lock_guard<std::mutex> lock(open_mutex_);
            for (int sock : open_) {
                ::shutdown(sock, SHUT_RDWR);
            }
        }
        gate_.shutdown();
    }

    Gate& gate() { return gate_; }

  private:
    // `reserved`: serves the one request that has come and closes (the reserved worker).
    void serve(int sock, bool reserved) {
        {
            std::lock_guard<std::mutex> lock(open_mutex_);
            if (halting_.load()) {
                close(sock);
                return;
            }
            open_.insert(sock);
        }
        BoundedStream stream(sock, limits_);
        const auto give_up = [this] { return halting_.load() || gate_.someone_waits(); };
        const std::size_t requests = reserved ? 1 : limits_.requests_per_connection;
        for (std::size_t n = 0; n < requests && !halting_.load(); ++n) {
            if (n > 0 && !stream.next_request_within(limits_.keep_alive, give_up)) {
                break;
            }
            stream.begin_request();
            bool closed = false;
            const bool last = n + 1 == requests;
            last_status = 0;
            // A request the library refused (a bad or slow head) ends the connection: a
            // client gets no second head time after failing the first.  Byte ranges are
            // not served (every resource is small and made per request): a Range header is
            // answered with the whole resource, never with more.
            if (!process_request(stream, last, closed,
                                 [](httplib::Request& req) { req.ranges.clear(); }) ||
                closed || last_status >= 400 || last_status == 0) {
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(open_mutex_);
            open_.erase(sock);
        }
        ::shutdown(sock, SHUT_RDWR);
        close(sock);
    }

    const HttpLimits& limits_;
    Gate gate_;
    int listen_sock_ = -1;
    std::atomic<bool> halting_{false};
    std::mutex open_mutex_;
    std::set<int> open_;
};

// A path as the library's pattern: the path itself, nothing else.
std::string exact(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (std::strchr(".+*?^$()[]{}|\\", c) != nullptr) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// Whether a Host header's value names `at`: its address (or, listening on any address, any
// IPv4 address), "localhost" where `at` is a loopback or any address, or one of `names`;
// a port, when given, is `at`'s.  No Host (HTTP/1.0) is let through: it is no browser's.
bool host_names(const std::string& host, const HttpEndpoint& at,
                const std::vector<std::string>& names) {
    if (host.empty()) {
        return true;
    }
    std::string name = host;
    const auto colon = host.rfind(':');
    if (colon != std::string::npos) {
        if (host.substr(colon + 1) != std::to_string(at.port)) {
            return false;
        }
        name = host.substr(0, colon);
    }
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool any = at.host == "0.0.0.0";
    in_addr a{};
    if (inet_pton(AF_INET, name.c_str(), &a) == 1) {
        return any || name == at.host;
    }
    if (name == "localhost") {
        return any || at.host.rfind("127.", 0) == 0;
    }
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool parse_http_endpoint(const std::string& text, HttpEndpoint* out) {
    HttpEndpoint at;
    const auto colon = text.rfind(':');
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    if (colon != std::string::npos) {
        at.host = text.substr(0, colon);
        in_addr a{};
        if (inet_pton(AF_INET, at.host.c_str(), &a) != 1) {
            return false;
        }
    }
    char* end = nullptr;
    const long n = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || n < 1 || n > 65535) {
        return false;
    }
    at.port = static_cast<int>(n);
    *out = at;
    return true;
}

bool http_option(const Options& options, const char* program, const std::string& name,
                 HttpEndpoint* out) {
    if (!options.flag(name)) {
        return false;
    }
    const std::string value = options.text(name, "");
    if (!parse_http_endpoint(value, out)) {
        std::fprintf(stderr,
                     "%s: --%s needs [ADDR:]PORT, a dotted IPv4 address and a port from 1 to "
                     "65535, not '%s'\n%s",
                     program, name.c_str(), value.c_str(), options.usage().c_str());
        std::exit(2);
    }
    return true;
}

std::string endpoint_url(const HttpEndpoint& at) {
    return "http://" + at.host + ":" + std::to_string(at.port);
}

struct HttpServer::Impl {
    std::string program;
    HttpLimits limits;
    GuardedServer server{limits};
    HttpEndpoint at;
    std::vector<std::string> host_names;  // set before start
    std::thread listener;
    std::atomic<bool> stopping{false};

    struct Bucket {
        double tokens;
        Clock::time_point refilled;
    };
    static constexpr std::size_t BUCKETS_MAX = 4096;  // client addresses tracked at once
    std::mutex rate_mutex;                            // HTTP threads only
    std::map<std::string, Bucket> buckets;

    // A token bucket per client address: a burst of one second's worth, then the rate.
    bool take_token(const std::string& address) {
        std::lock_guard<std::mutex> lock(rate_mutex);
        const auto now = Clock::now();
        const double rate = limits.requests_per_second;
        const auto full = [&](const Bucket& b) {
            return b.tokens + rate * std::chrono::duration<double>(now - b.refilled).count() >=
                   rate;
        };
        if (buckets.size() >= BUCKETS_MAX && buckets.find(address) == buckets.end()) {
            std::erase_if(buckets, [&](const auto& kv) { return full(kv.second); });
            if (buckets.size() >= BUCKETS_MAX) {
                return false;  // more addresses at full rate than tracked: the new one waits
            }
        }
        auto [it, fresh] = buckets.try_emplace(address, Bucket{rate, now});
        Bucket& b = it->second;
        b.tokens = std::min(
            rate, b.tokens + rate * std::chrono::duration<double>(now - b.refilled).count());
        b.refilled = now;
        if (b.tokens < 1) {
            return false;
        }
        b.tokens -= 1;
        return true;
    }

    // Sleeps `period` in short steps, so that a stop ends a stream at once.
    bool pause(std::chrono::milliseconds period) {
        const auto until = Clock::now() + period;
        while (!stopping.load() && Clock::now() < until) {
            std::this_thread::sleep_for(
                std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
        }
        return !stopping.load();
    }
};

HttpServer::HttpServer(std::string program, HttpLimits limits) : impl_(std::make_unique<Impl>()) {
    impl_->program = std::move(program);
    impl_->limits = limits;
    auto& s = impl_->server;
    s.set_keep_alive_max_count(limits.requests_per_connection);
    s.set_payload_max_length(0);  // every endpoint is read-only: no request carries a body
    s.set_logger(
        [](const httplib::Request&, const httplib::Response& res) { last_status = res.status; });
    s.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
    Impl* impl = impl_.get();
    s.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        if (!host_names(req.get_header_value("Host"), impl->at, impl->host_names)) {
            // A page of another site, its name rebound to this address, reads nothing here.
            res.status = 421;
            res.set_content("this server answers requests for " + endpoint_url(impl->at) +
                                " only (and the names its operator allowed): use that address\n",
                            "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (impl->take_token(req.remote_addr)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.status = 429;
        res.set_content("too many requests: try again in a second\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::allow_host_name(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    impl_->host_names.push_back(lower);
}

void HttpServer::get(const std::string& path, Handler handler) {
    impl_->server.Get(exact(path), [handler = std::move(handler)](const httplib::Request&,
                                                                  httplib::Response& res) {
        HttpReply reply = handler();
        res.status = reply.status;
        res.set_content(std::move(reply.body), reply.content_type.c_str());
    });
}

void HttpServer::stream(const std::string& path, std::chrono::milliseconds period,
                        std::function<StreamStep()> open) {
    Impl* impl = impl_.get();
    impl_->server.gate().leave_to_others(path);
    impl_->server.Get(exact(path), [impl, period, open = std::move(open)](
                                       const httplib::Request& req, httplib::Response& res) {
        // Each stream holds a worker for as long as it lasts: only a few at once, and only
        // half of them for one client address.
        const std::string address = req.remote_addr;
        if (on_reserved_worker || !impl->server.gate().open_stream(address)) {
            res.status = 503;
            res.set_content("too many event streams open: close one\n", "text/plain");
            return;
        }
        auto step = std::make_shared<StreamStep>(open());
        auto first = std::make_shared<bool>(true);
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [impl, period, step, first](std::size_t, httplib::DataSink& sink) {
                if (!*first && !impl->pause(period)) {
                    sink.done();
                    return true;
                }
                *first = false;
                const std::string event = "data: " + (*step)() + "\n\n";
                return sink.write(event.data(), event.size());
            },
            [impl, address](bool) { impl->server.gate().close_stream(address); });
    });
}

void HttpServer::start(const HttpEndpoint& at) {
    impl_->at = at;
    if (!impl_->server.bind_exclusive(at.host, at.port)) {
        std::fprintf(stderr,
                     "%s: cannot serve HTTP on %s:%d: the address is taken or not this host's; "
                     "give another with [ADDR:]PORT\n",
                     impl_->program.c_str(), at.host.c_str(), at.port);
        std::exit(2);
    }
    Impl* impl = impl_.get();
    impl_->listener = std::thread([impl] {
        become_background_thread("http-accept");
        impl->server.accept_loop();
    });
}

void HttpServer::stop() {
    if (!impl_->listener.joinable()) {
        return;
    }
    impl_->stopping.store(true);
    impl_->server.halt();
    impl_->listener.join();
}

}  // namespace peer
