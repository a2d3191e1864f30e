// The read-only HTTP side of a peer (metrics, health, the console): a well-kept library
// (cpp-httplib) parses the requests, on threads of the server's own at ordinary priority,
// with every resource a client can make it spend bounded (see HttpLimits).  Handlers run
// on those threads: they must only copy what the peer's UDP side publishes, never wait on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace peer {

//! \brief Where an HTTP side listens: "[ADDR:]PORT", loopback unless ADDR is given.
struct HttpEndpoint {
    std::string host = "127.0.0.1";
    int port = 0;
};

//! \brief Reads "[ADDR:]PORT" (ADDR dotted IPv4); false when it is not that.
bool parse_http_endpoint(const std::string& text, HttpEndpoint* out);

//! \brief "http://ADDR:PORT" for lines.
std::string endpoint_url(const HttpEndpoint& at);

class Options;
//! \brief The value of option `name` as "[ADDR:]PORT" into `out`; false when the option is
//! not given.  A bad value ends the program with a line, the usage and status 2.
bool http_option(const Options& options, const char* program, const std::string& name,
                 HttpEndpoint* out);

struct HttpReply {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
};

//! \brief What one server lets its clients take.  Beyond these a connection is closed
//! (503 when no room is left, 429 above the request rate).  One client address gets at
//! most half of the workers, the waiting places and the event streams, and a request rate
//! of its own, so that clients on one address cannot take what a scraper on another needs;
//! a kept-alive connection that waits for its next request gives its worker up as soon as
//! another connection waits.
struct HttpLimits {
    std::size_t workers = 4;                     // connections served at once
    std::size_t waiting = 8;                     // accepted, waiting for a worker
    std::size_t head_bytes = 16384;              // request line and headers together
    std::chrono::milliseconds head_time{3000};   // to receive them, from the first wait
    std::chrono::milliseconds write_time{5000};  // one write waiting for the client
    std::chrono::milliseconds keep_alive{5000};  // an idle kept-alive connection
    std::size_t requests_per_connection = 100;   // then the connection is closed
    int requests_per_second = 100;               // per client address
    std::size_t streams = 2;                     // event streams open at once
};

class HttpServer {
  public:
    using Handler = std::function<HttpReply()>;
    //! One step of an event stream: the data of the next event (one line, no newline).
    using StreamStep = std::function<std::string()>;

    //! \brief `program` names the peer in its lines ("monitor").
    explicit HttpServer(std::string program, HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    //! \brief Serves GET (and HEAD) `path` with `handler`.
    void get(const std::string& path, Handler handler);
    //! \brief Serves `path` as server-sent events: `open` is called once per client and
    //! gives the step that makes each event, one every `period`, until the client goes.
    void stream(const std::string& path, std::chrono::milliseconds period,
                std::function<StreamStep()> open);

    //! \brief Answers requests whose Host names `name` too (besides the address the server
    //! listens on, and "localhost" where that is a loopback or any address).
    void allow_host_name(const std::string& name);

    //! \brief Binds `at` (never sharing the port with another socket) and serves on threads
    //! of its own.  A request whose Host names neither that address nor an allowed name is
    //! refused (421).  Byte ranges are not served: a Range is answered whole.  When the
    //! address cannot be bound, prints "<program>: cannot serve HTTP on ADDR:PORT: ..." and ends
    //! the program with status 2.
    void start(const HttpEndpoint& at);
    //! \brief Stops serving and joins the threads (also done by the destructor).
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace peer
