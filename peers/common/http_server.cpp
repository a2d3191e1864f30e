// The bounded HTTP side: cpp-httplib parses; this file decides how many connections, bytes
// and seconds a client gets.  Debian ships the library compiled, so its own limits are
// fixed there (it would buffer a header line of any length, and wait for a slow client
// without end); the server therefore reads every request through a stream of its own that
// holds each request to a byte budget and a deadline, and serves connections from a pool
// of its own with a bounded queue.
#include "http_server.h"

#include <arpa/inet.h>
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
#include <mutex>
#include <set>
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

// Set on the accepting thread while it refuses a connection that found no room.
thread_local bool refusing = false;
// The status of the last response written on this thread (the library's logger sees it).
thread_local int last_status = 0;

// A fixed set of workers and a bounded queue: a connection that finds the queue full is
// handed straight back, on the accepting thread, to be refused.
class BoundedPool : public httplib::TaskQueue {
  public:
    BoundedPool(std::size_t workers, std::size_t waiting) : waiting_(waiting) {
        for (std::size_t i = 0; i < workers; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }
    ~BoundedPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!stopped_ && queue_.size() < waiting_) {
                queue_.push_back(std::move(fn));
                wake_.notify_one();
                return;
            }
        }
        refusing = true;
        fn();
        refusing = false;
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) {
                return;
            }
            stopped_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
    }

  private:
    void work() {
        become_background_thread("http-worker");
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
                if (queue_.empty()) {
                    return;
                }
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }

    const std::size_t waiting_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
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
    //! True when the next request starts within `wait` (kept-alive connections).
    bool next_request_within(std::chrono::milliseconds wait) const {
        return used_ < filled_ || wait_for(sock_, POLLIN, static_cast<int>(wait.count()));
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

// The library's server with the connection handling above in place of its own.
class GuardedServer : public httplib::Server {
  public:
    explicit GuardedServer(const HttpLimits& limits) : limits_(limits) {
        new_task_queue = [this] { return new BoundedPool(limits_.workers, limits_.waiting); };
    }

    //! Wakes every connection that waits on its client, so that a stop does not wait for
    //! their deadlines.
    void wake_connections() {
        std::lock_guard<std::mutex> lock(open_mutex_);
        for (int sock : open_) {
            ::shutdown(sock, SHUT_RDWR);
        }
    }

  private:
    bool process_and_close_socket(socket_t sock) override {
        if (refusing) {
            static constexpr char busy[] =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
                "close\r\n\r\n";
            send(sock, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            close(sock);
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(open_mutex_);
            open_.insert(sock);
        }
        BoundedStream stream(sock, limits_);
        for (std::size_t n = 0; n < limits_.requests_per_connection && is_running(); ++n) {
            if (n > 0 && !stream.next_request_within(limits_.keep_alive)) {
                break;
            }
            stream.begin_request();
            bool closed = false;
            const bool last = n + 1 == limits_.requests_per_connection;
            last_status = 0;
            // A request the library refused (a bad or slow head) ends the connection: a
            // client gets no second head time after failing the first.
            if (!process_request(stream, last, closed, [](httplib::Request&) {}) || closed ||
                last_status >= 400 || last_status == 0) {
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(open_mutex_);
            open_.erase(sock);
        }
        ::shutdown(sock, SHUT_RDWR);
        close(sock);
        return true;
    }

    const HttpLimits& limits_;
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
    std::thread listener;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> streams{0};
    std::mutex rate_mutex;  // HTTP threads only
    double tokens = 0;
    Clock::time_point refilled = Clock::now();

    // A token bucket over every connection: a burst of one second's worth, then the rate.
    bool take_token() {
        std::lock_guard<std::mutex> lock(rate_mutex);
        const auto now = Clock::now();
        const double rate = limits.requests_per_second;
        tokens =
            std::min(rate, tokens + rate * std::chrono::duration<double>(now - refilled).count());
        refilled = now;
        if (tokens < 1) {
            return false;
        }
        tokens -= 1;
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
    impl_->tokens = limits.requests_per_second;
    auto& s = impl_->server;
    s.set_keep_alive_max_count(limits.requests_per_connection);
    s.set_payload_max_length(0);  // every endpoint is read-only: no request carries a body
    s.set_logger(
        [](const httplib::Request&, const httplib::Response& res) { last_status = res.status; });
    s.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
    Impl* impl = impl_.get();
    s.set_pre_routing_handler([impl](const httplib::Request&, httplib::Response& res) {
        if (impl->take_token()) {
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
    impl_->server.Get(exact(path), [impl, period, open = std::move(open)](const httplib::Request&,
                                                                          httplib::Response& res) {
        // Each stream holds a worker for as long as it lasts: only a few at once.
        if (impl->streams.fetch_add(1) >= impl->limits.streams) {
            impl->streams.fetch_sub(1);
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
            [impl](bool) { impl->streams.fetch_sub(1); });
    });
}

void HttpServer::start(const HttpEndpoint& at) {
    if (!impl_->server.bind_to_port(at.host, at.port)) {
        std::fprintf(stderr,
                     "%s: cannot serve HTTP on %s:%d: the address is taken or not this host's; "
                     "give another with [ADDR:]PORT\n",
                     impl_->program.c_str(), at.host.c_str(), at.port);
        std::exit(2);
    }
    Impl* impl = impl_.get();
    impl_->listener = std::thread([impl] {
        become_background_thread("http-accept");
        impl->server.listen_after_bind();
    });
}

void HttpServer::stop() {
    if (!impl_->listener.joinable()) {
        return;
    }
    impl_->stopping.store(true);
    impl_->server.stop();
    impl_->server.wake_connections();
    impl_->listener.join();
}

}  // namespace peer
