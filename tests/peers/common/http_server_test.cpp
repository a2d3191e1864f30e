// The peers' HTTP side in-process: the Prometheus text, "[ADDR:]PORT", and a server on a
// port of its own that serves its routes, refuses what is not a read, and holds clients to
// its limits (a large head, the request rate, the event streams).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"
#include "metrics_text.h"
#include "peer_test_support.h"

// Checks the metrics text and the endpoint parser directly, then runs an HttpServer inside the
// test process and talks to it over loopback TCP. The fixture registers a counted /hello route and
// an /events stream, starts the server on a free port and offers two ways in: an httplib client
// for ordinary requests, and raw sockets where the source address, the Host header or an
// unfinished head matters. Routes and limits are set before the server starts. The later cases
// play several clients by connecting from different 127/8 addresses.
TEST(MetricsText, WritesFamiliesAndEscapesLabelValues) {
    peer::MetricsText m;
    m.family("x_total", "counter", "Things.");
    // The label value holds a quote, a backslash and a newline. Each must come out as a
    // two-character escape, since a raw newline would end the sample's line.
    m.sample("x_total", {{"pd", "a\"b\\c\nd"}, {"kind", "k"}}, 3);
    // Without labels the braces are left out as well, and a second sample does not repeat the HELP
    // and TYPE lines.
    m.sample("x_total", {}, 0.5);
    EXPECT_EQ(m.text(),
              "# HELP x_total Things.\n# TYPE x_total counter\n"
              "x_total{pd=\"a\\\"b\\\\c\\nd\",kind=\"k\"} 3\nx_total 0.5\n");
}

TEST(HttpEndpoint, ReadsPortOrAddressAndPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    // A port alone means loopback. Refused are the numbers just outside 1 to 65535, a name in
    // place of an address, an empty port and trailing characters. The host and port of refused
    // rows are fillers that are never compared.
    for (const Case& c :
         {Case{"60430", true, "127.0.0.1", 60430}, Case{"0.0.0.0:8080", true, "0.0.0.0", 8080},
          Case{"10.0.0.2:1", true, "10.0.0.2", 1}, Case{"", false, "", 0}, Case{"0", false, "", 0},
          Case{"65536", false, "", 0}, Case{"host:80", false, "", 0},
          Case{"1.2.3.4:", false, "", 0}, Case{"80x", false, "", 0}}) {
        peer::HttpEndpoint at;
        EXPECT_EQ(peer::parse_http_endpoint(c.text, &at), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(at.host, c.host) << c.text;
            EXPECT_EQ(at.port, c.port) << c.text;
        }
    }
}

class HttpServerTest : public ::testing::Test {
  protected:
    void start(peer::HttpLimits limits) {
        server_ = std::make_unique<peer::HttpServer>("test", limits);
        server_->get("/hello", [this] {
            ++calls_;
            return peer::HttpReply{200, "text/plain", "hello\n"};
        });
        // The outer lambda makes a new counter each time it is called, and the step it returns
        // keeps that counter alive through the shared pointer. The steps yield "1", "2" and so on.
        server_->stream("/events", std::chrono::milliseconds(20), [] {
            auto n = std::make_shared<int>(0);
            return peer::HttpServer::StreamStep([n] { return std::to_string(++*n); });
        });
        port_ = peer_test::free_port(SOCK_STREAM);
        server_->start({"127.0.0.1", port_});
    }
    //! A connection to the server from `source` (any of 127/8 is this host).
    int connect_from(const char* source) const {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        // The source port stays zero, so the kernel picks one and only the address is fixed. The
        // address is what sets one client apart from another in the tests on sharing.
        bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port_));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        // An ASSERT cannot be used in a function that returns a value, so the socket is returned
        // even when connecting failed. The caller has to close it.
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        return s;
    }
    //! Sends `request` on `s` and reads until the answer's body is whole (a stream's head),
    //! the server closes or `wait_ms` pass without a byte; the answer as read.
    static std::string exchange(int s, const std::string& request, int wait_ms = 3000) {
        // The server may already have closed the connection. MSG_NOSIGNAL turns that into an error
        // return instead of a SIGPIPE, which would end the test process.
        send(s, request.data(), request.size(), MSG_NOSIGNAL);
        std::string got;
        char buffer[65536];
        pollfd p{s, POLLIN, 0};
        while (poll(&p, 1, wait_ms) > 0) {
            const ssize_t n = recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
            const auto head_end = got.find("\r\n\r\n");
            const auto length = got.find("Content-Length: ");
            // "Content-Length: " is 16 characters long, so the number starts at length + 16. The
            // answer is whole at head_end + 4 + that number, the 4 being the blank line's bytes;
            // for "hello\n" the number is 6. It is parsed only once the head is complete, so its
            // digits cannot be cut short.
            if (head_end != std::string::npos &&
                (length == std::string::npos ||  // a stream: its head is enough
                 got.size() >= head_end + 4 + std::stoul(got.substr(length + 16)))) {
                break;
            }
        }
        return got;
    }
    // Each call uses a connection of its own and asks for it to be closed, so it leaves no idle
    // one behind. An empty `host` sends no Host header at all.
    std::string get_from(const char* source, const std::string& path, const std::string& host,
                         int wait_ms = 3000) {
        const int s = connect_from(source);
        std::string request = "GET " + path + " HTTP/1.1\r\n";
        if (!host.empty()) {
            request += "Host: " + host + "\r\n";
        }
        const std::string answer = exchange(s, request + "Connection: close\r\n\r\n", wait_ms);
        close(s);
        return answer;
    }
    std::string here() const { return "127.0.0.1:" + std::to_string(port_); }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        // A server that stops answering makes the request fail after five seconds instead of
        // hanging the test.
        c.set_read_timeout(5, 0);
        return c;
    }

    std::unique_ptr<peer::HttpServer> server_;
    // Counts the runs of the /hello handler, which happen on the server's threads. It lets a test
    // show that a refused request never got as far as the handler.
    std::atomic<int> calls_{0};
    int port_ = 0;
};

TEST_F(HttpServerTest, ServesReadsAndRefusesEverythingElse) {
    start({});
    auto c = client();
    auto r = c.Get("/hello");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello\n");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    r = c.Get("/hello.");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << "a path is matched exactly";
    r = c.Post("/hello", "x", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400) << "nothing is written";
    // Only the first request reached the handler; the unknown path and the POST did not.
    EXPECT_EQ(calls_.load(), 1);
}

TEST_F(HttpServerTest, RefusesAHeadAboveItsBudget) {
    peer::HttpLimits limits;
    limits.head_bytes = 4096;
    start(limits);
    auto c = client();
    httplib::Headers big{{"X-Big", std::string(8000, 'a')}};
    auto r = c.Get("/hello", big);
    // Both outcomes count as a refusal: an error status, or a connection closed without an answer,
    // which httplib reports as an empty result.
    EXPECT_TRUE(!r || r->status >= 400) << "answered " << (r ? r->status : 0);
    r = client().Get("/hello");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << "and serves the next client";
    EXPECT_EQ(calls_.load(), 1);
}

TEST_F(HttpServerTest, HoldsClientsToTheRequestRate) {
    peer::HttpLimits limits;
    limits.requests_per_second = 5;
    start(limits);
    auto c = client();
    int ok = 0, limited = 0;
    for (int i = 0; i < 20; ++i) {
        auto r = c.Get("/hello");
        ASSERT_TRUE(r);
        ok += r->status == 200 ? 1 : 0;
        limited += r->status == 429 ? 1 : 0;
    }
    // The burst is 5, and the other 2 allow for about 0.4 s of refill while the loop runs. The
    // bound below is the rest, 20 - 7 = 13, so a reply that is neither 200 nor 429 can fail the
    // test.
    EXPECT_LE(ok, 7) << "a burst of one second's worth, and what refills meanwhile";
    EXPECT_GE(limited, 13);
}

TEST_F(HttpServerTest, StreamsEventsAndRefusesStreamsBeyondItsLimit) {
    peer::HttpLimits limits;
    limits.streams = 1;
    start(limits);
    std::string first;
    std::atomic<bool> streaming{false};
    std::thread reader([&] {
        auto c = client();
        c.Get("/events", [&](const char* data, std::size_t size) {
            first.append(data, size);
            streaming.store(true);
            // One event with a single digit is 9 bytes: four make 36 and five make 45. Returning
            // false then ends the request. Until that point the stream stays open over several 20
            // ms steps, and the second request has to arrive in that time.
            return first.size() < 40;  // a few events, then the client goes
        });
    });
    // The only stream place must be taken before the second client asks, or that client could be
    // the one that gets it.
    while (!streaming.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto r = client().Get("/events");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << "one stream at a time";
    // `first` is a plain string written by the reader thread, so it may be read only after the
    // join.
    reader.join();
    EXPECT_EQ(first.rfind("data: 1\n\n", 0), 0u) << first;
    EXPECT_NE(first.find("data: 2\n\n"), std::string::npos) << first;
}

TEST_F(HttpServerTest, AnswersARangeRequestNoLargerThanTheResource) {
    start({});
    // Builds a header value of 8 + 2700 * 3 = 8108 bytes that asks for the whole resource 2701
    // times. The reply must still be the six bytes of "hello\n", with status 200 rather than 206.
    std::string ranges = "bytes=0-";
    for (int i = 0; i < 2700; ++i) {
        ranges += ",0-";
    }
    auto c = client();
    for (const std::string& range :
         {ranges, std::string("bytes=0-1,3-4"), std::string("bytes=1-3")}) {
        auto r = c.Get("/hello", {{"Range", range}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << "ranges are answered whole";
        EXPECT_EQ(r->body, "hello\n");
    }
}

TEST_F(HttpServerTest, AnswersOnlyHostsThatNameItsAddress) {
    // The server is set up by hand because the extra host name has to be added before the start,
    // which the fixture's start() leaves no room for.
    server_ = std::make_unique<peer::HttpServer>("test");
    server_->allow_host_name("Console.Example");
    server_->get("/hello", [] { return peer::HttpReply{200, "text/plain", "hello\n"}; });
    port_ = peer_test::free_port(SOCK_STREAM);
    server_->start({"127.0.0.1", port_});
    const std::string port = std::to_string(port_);
    struct Case {
        std::string host;
        bool answered;
    };
    for (const Case& c :
         {Case{here(), true}, Case{"127.0.0.1", true}, Case{"localhost:" + port, true},
          Case{"console.example:" + port, true}, Case{"", true}, Case{"attacker.example", false},
          Case{"attacker.example:" + port, false}, Case{"127.0.0.2:" + port, false},
          Case{"127.0.0.1:1" + port, false}, Case{"127.0.0.1.nip.io", false}}) {
        const std::string answer = get_from("127.0.0.1", "/hello", c.host);
        if (c.answered) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << c.host << ": " << answer;
        } else {
            EXPECT_EQ(answer.rfind("HTTP/1.1 421", 0), 0u) << c.host << ": " << answer;
            EXPECT_NE(answer.find("answers requests for http://" + here() + " only"),
                      std::string::npos)
                << answer;
        }
    }
}

TEST_F(HttpServerTest, ASecondServerOnTheSamePortEndsWithALine) {
    // The server's threads are already running, and a plain fork would copy only the calling one.
    // In this style the child starts the test program afresh and runs this test from its
    // beginning, with a first server and port of its own, so the message is matched with a pattern
    // for the port.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    start({});
    EXPECT_EXIT(
        {
            peer::HttpServer second("second");
            second.start({"127.0.0.1", port_});
            std::exit(0);  // it served: the port was shared
        },
        ::testing::ExitedWithCode(2),
        "second: cannot serve HTTP on 127.0.0.1:[0-9]+: the address is taken");
}

// Clients on other addresses that hold connections idle, send their heads slowly, flood
// requests or open event streams they never read leave a scraper its worker and its rate.
TEST_F(HttpServerTest, ClientsOfOneAddressLeaveTheOthersTheirShare) {
    // The idle and slow connections make 18 and the unread streams 4, against 4 workers and 8
    // waiting places. Without a share for each address, nothing would be left for 127.0.0.1.
    peer::HttpLimits limits;
    limits.workers = 4;
    limits.waiting = 8;
    limits.streams = 4;
    limits.requests_per_second = 20;
    start(limits);
    const std::string request = "GET /hello HTTP/1.1\r\nHost: " + here() + "\r\n\r\n";
    std::vector<int> held;
    for (int i = 0; i < 6; ++i) {  // kept alive after one answer each, then idle
        held.push_back(connect_from("127.0.0.2"));
        exchange(held.back(), request);
    }
    // The 21 bytes are the request line alone. The blank line that ends a head never comes, so the
    // server is left waiting for the rest.
    for (int i = 0; i < 12; ++i) {  // slow heads
        held.push_back(connect_from("127.0.0.2"));
        send(held.back(), "GET /hello HTTP/1.1\r\n", 21, MSG_NOSIGNAL);
    }
    for (int i = 0; i < 4; ++i) {  // event streams never read
        held.push_back(connect_from("127.0.0.4"));
        const std::string open = "GET /events HTTP/1.1\r\nHost: " + here() + "\r\n\r\n";
        send(held.back(), open.data(), open.size(), MSG_NOSIGNAL);
    }
    int flooded = 0;
    // 40 requests are twice the rate of 20 a second. How many are refused depends on how fast the
    // loop runs, so only "some" is required.
    for (int i = 0; i < 40; ++i) {
        flooded += get_from("127.0.0.3", "/hello", here()).rfind("HTTP/1.1 429", 0) == 0;
    }
    EXPECT_GT(flooded, 0) << "the flooding address meets the rate";
    int answered = 0;
    for (int i = 0; i < 7; ++i) {
        answered += get_from("127.0.0.1", "/hello", here()).rfind("HTTP/1.1 200", 0) == 0;
    }
    EXPECT_EQ(answered, 7);
    // A stream waits for a worker of its own: at the latest the slow heads' head time.
    const std::string events = get_from("127.0.0.1", "/events", here(), 10000);
    EXPECT_EQ(events.rfind("HTTP/1.1 200", 0), 0u) << "a stream opens for the scraper: " << events;
    // The sockets stay open until here, since closing them earlier would free their places before
    // the checks.
    for (int s : held) {
        close(s);
    }
}

// Clients on the scraper's own address hold connections idle and send their heads slowly:
// the scraper's complete requests are still answered (by the worker kept for them), and
// the slow clients are cut off in their turn.
TEST_F(HttpServerTest, SlowClientsOnTheScrapersAddressLeaveItsRequestsAnswered) {
    peer::HttpLimits limits;
    limits.workers = 4;
    limits.waiting = 8;
    start(limits);
    const std::string request = "GET /hello HTTP/1.1\r\nHost: " + here() + "\r\n\r\n";
    std::vector<int> held;
    for (int i = 0; i < 6; ++i) {  // kept alive after one answer each, then idle
        held.push_back(connect_from("127.0.0.1"));
        exchange(held.back(), request);
    }
    for (int i = 0; i < 12; ++i) {  // slow heads
        held.push_back(connect_from("127.0.0.1"));
        send(held.back(), "GET /hello HTTP/1.1\r\n", 21, MSG_NOSIGNAL);
    }
    // get_from gives up after 3 s of silence, and an empty answer is not counted, so a request
    // left waiting behind the slow heads shows up as a total below 7.
    int answered = 0;
    for (int i = 0; i < 7; ++i) {
        answered += get_from("127.0.0.1", "/hello", here()).rfind("HTTP/1.1 200", 0) == 0;
    }
    EXPECT_EQ(answered, 7);
    for (int s : held) {
        close(s);
    }
}
