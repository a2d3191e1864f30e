// The peers' HTTP side in-process: the Prometheus text, "[ADDR:]PORT", and a server on a
// port of its own that serves its routes, refuses what is not a read, and holds clients to
// its limits (a large head, the request rate, the event streams).
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "http_server.h"
#include "metrics_text.h"
#include "peer_test_support.h"

TEST(MetricsText, WritesFamiliesAndEscapesLabelValues) {
    peer::MetricsText m;
    m.family("x_total", "counter", "Things.");
    m.sample("x_total", {{"pd", "a\"b\\c\nd"}, {"kind", "k"}}, 3);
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
        server_->stream("/events", std::chrono::milliseconds(20), [] {
            auto n = std::make_shared<int>(0);
            return peer::HttpServer::StreamStep([n] { return std::to_string(++*n); });
        });
        port_ = peer_test::free_port(SOCK_STREAM);
        server_->start({"127.0.0.1", port_});
    }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(5, 0);
        return c;
    }

    std::unique_ptr<peer::HttpServer> server_;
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
    EXPECT_EQ(calls_.load(), 1);
}

TEST_F(HttpServerTest, RefusesAHeadAboveItsBudget) {
    peer::HttpLimits limits;
    limits.head_bytes = 4096;
    start(limits);
    auto c = client();
    httplib::Headers big{{"X-Big", std::string(8000, 'a')}};
    auto r = c.Get("/hello", big);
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
            return first.size() < 40;  // a few events, then the client goes
        });
    });
    while (!streaming.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto r = client().Get("/events");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << "one stream at a time";
    reader.join();
    EXPECT_EQ(first.rfind("data: 1\n\n", 0), 0u) << first;
    EXPECT_NE(first.find("data: 2\n\n"), std::string::npos) << first;
}
