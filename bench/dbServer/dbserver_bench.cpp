// Answer time of dbServer for the clients' query "select * from iTable where B = n;":
// the query engine alone (on the seeded file, in write-ahead-log mode, and on a copy in
// rollback-journal mode), the whole round trip over loopback UDP to the server loop (run
// in-process on free ports, so it does not collide with the deployment's), and what reading
// the file as committed costs a request: one kept statement on a bare connection that
// locks the file as it reads, against one that opens it immutable (no locks, no look at
// the file: blind to other writers).  Each reports the median and the 99th percentile of
// the single answers, and dbServer's own processor time per request (cpu_us: the engine's,
// or the server thread's).  With DBSERVER_BENCH_DSN set (a seeded PostgreSQL database, see
// scripts/lib/dbserver-engines-bench.sh) the engine and the round trip run on PostgreSQL too.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ELI_Message.h"
#include "ELI_Out__serialiser.h"
#include "database_seed.h"
#include "deployment_table.h"
#include "fragment.h"
#if DBSERVER_POSTGRESQL
#include "pg_engine.h"
#include "pg_seed.h"
#endif
#include "query_engine.h"
#include "server_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t SEED_ROWS = dbserver::DEFAULT_SEED_ROWS;
// Fixed iteration count for the query and round-trip benchmarks, so a complete run gives report()
// 2000 samples.
constexpr int REQUESTS = 2000;

const std::string& database() {
    static const std::string path = [] {
        const auto dir =
            std::filesystem::temp_directory_path() / ("dbserver-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const std::string p = (dir / "db.sqlite").string();
        const dbserver::SeedReport r = dbserver::ensure_database(p, SEED_ROWS);
        std::printf("seeded %zu rows in %.3f s\n", r.rows, r.seconds);
        // Removed at exit by a name that outlives the static strings (this one is destroyed
        // before a handler registered while it was made runs).
        static const auto* folder = new std::filesystem::path(dir);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*folder, ec);
        });
        return p;
    }();
    return path;
}

// The seeded file copied, in rollback-journal mode: as a file from elsewhere may come.
const std::string& rollback_database() {
    static const std::string path = [] {
        const std::string p = database() + "-rollback";
        sqlite3* db = nullptr;
        sqlite3_open(database().c_str(), &db);
        sqlite3_exec(db, ("VACUUM INTO '" + p + "'").c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        sqlite3_open(p.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return p;
    }();
    return path;
}

enum class File { Wal, Rollback };

const std::string& file(File f) {
    return f == File::Wal ? database() : rollback_database();
}

std::string query(int i) {
    // Rising n as the clients send it, spread over the seeded range.
    const auto n = static_cast<std::size_t>(i) * 131 % 288000;
    // The modulo does not wrap within a run: i = 1 gives 131 and i = 2000 gives 262000; only from
    // i = 2199 on would n start again, at 69.
    return "select * from iTable where B = " + std::to_string(n) + ";";
}

// Sorts the caller's samples in place and picks by index, so `us` must not be empty. With 2000
// samples the median is us[1000] and the 99th percentile us[1980].
void report(benchmark::State& state, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
}

void BM_SeedDatabase(benchmark::State& state) {
    for (auto _ : state) {
        const auto dir =
            std::filesystem::temp_directory_path() / ("dbserver-seed-" + std::to_string(getpid()));
        // Removed before and after seeding, so that no pass finds the file of the one before. Both
        // removals count in the iteration time.
        std::filesystem::remove_all(dir);
        const dbserver::SeedReport r =
            dbserver::ensure_database((dir / "db.sqlite").string(), SEED_ROWS);
        state.counters["rows"] = static_cast<double>(r.rows);
        std::filesystem::remove_all(dir);
    }
}
BENCHMARK(BM_SeedDatabase)->Iterations(3)->Unit(benchmark::kMillisecond);

double thread_cpu_us(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double own_cpu_us() {
    return thread_cpu_us(CLOCK_THREAD_CPUTIME_ID);
}

void run_engine(benchmark::State& state, dbserver::Engine& engine) {
    std::vector<double> us;
    int i = 0;
    const double cpu0 = own_cpu_us();
    for (auto _ : state) {
        const std::string q = query(i++);
        const auto t0 = Clock::now();
        const dbserver::QueryResult r = engine.run(q);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!r.ok() || r.rows != 1) {
            state.SkipWithError(("unexpected answer: " + r.text).c_str());
            return;
        }
    }
    state.counters["cpu_us"] = (own_cpu_us() - cpu0) / static_cast<double>(us.size());
    report(state, us);
}

void BM_QueryEngine(benchmark::State& state, File f) {
    dbserver::QueryEngine engine(file(f));
    run_engine(state, engine);
}
BENCHMARK_CAPTURE(BM_QueryEngine, wal, File::Wal)
    ->Iterations(REQUESTS)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_QueryEngine, rollback_journal, File::Rollback)
    ->Iterations(REQUESTS)
    ->Unit(benchmark::kMicrosecond);

// One kept statement, bound, stepped and reset per request on a bare read-only connection:
// the difference between the rows is the cost of the file's locks and checks.
enum class Open { Immutable, Rollback, Wal };

void BM_KeptStatement(benchmark::State& state, Open how) {
    const std::string uri = how == Open::Immutable  ? "file:" + rollback_database() + "?immutable=1"
                            : how == Open::Rollback ? "file:" + rollback_database()
                                                    : "file:" + database();
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(db, "select * from iTable where B = ?", -1, &stmt, nullptr) !=
            SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    std::vector<double> us;
    int i = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(i++) * 131 % 288000);
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ++rows;
        }
        sqlite3_reset(stmt);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (rows != 1) {
            state.SkipWithError("unexpected row count");
            break;
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    report(state, us);
}
BENCHMARK_CAPTURE(BM_KeptStatement, immutable, Open::Immutable)
    ->Iterations(20 * REQUESTS)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KeptStatement, rollback_journal, Open::Rollback)
    ->Iterations(20 * REQUESTS)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KeptStatement, wal, Open::Wal)
    ->Iterations(20 * REQUESTS)
    ->Unit(benchmark::kMicrosecond);

// The port stays 0 from the zeroed address, so bind lets the kernel choose a free one and
// getsockname reads it back. The socket is closed again so that the caller can bind the number
// itself.
int free_port() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

int bound_socket(int port) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    return s;
}

// The request as pdBravo sends it: one BEGIN-END fragment, platform id 1, channel id its PD id.
std::vector<unsigned char> request_datagram(std::uint32_t seq, const std::string& q,
                                            unsigned short* counter) {
    sql__string s{};
    // `q` must fit into s.data, as the copy below takes its full length.
    s.current_size = static_cast<ECOA__uint32>(q.size());
    std::memcpy(s.data, q.data(), q.size());
    // The payload is a 4-byte length and the characters: the 35 characters of a query with n = 131
    // make 39 bytes after the ELI header.
    std::vector<unsigned char> m(ELI_HEADER_SIZE + 4 + q.size());
    unsigned char* w = m.data() + ELI_HEADER_SIZE;
    serialise_sql__string(s, &w);
    ELIHeader h;
    ELI_fill_header(&h, ELI_DOMAIN_SERVICE_OPERATION, 1, deployment::clients[1].PLUCK_OP_UID,
                    static_cast<ECOA__uint32>(m.size() - ELI_HEADER_SIZE), seq);
    std::memcpy(m.data(), &h, sizeof h);
    // Room for a single fragment, so the whole message must fit into one.
    fragmentObj_t f[1];
    fragment(1, static_cast<unsigned char>(deployment::clients[1].OWN_PD_ID), counter, m.data(),
             static_cast<unsigned int>(m.size()), f);
    // Copied out first, because the fragment's heap buffer is freed here by the caller of
    // fragment().
    std::vector<unsigned char> d(f[0].fragment, f[0].fragment + f[0].sizeOfFragment);
    std::free(f[0].fragment);
    return d;
}

// Waits for the service answer with `seq`, skipping status announcements; false on time-out.
bool await_answer(int sock, std::uint32_t seq, std::vector<unsigned char>& buf) {
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until) {
        pollfd p{sock, POLLIN, 0};
        // Polling in slices of 100 ms brings the loop back to its deadline even when nothing
        // arrives.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        const ssize_t n = recv(sock, buf.data(), buf.size(), 0);
        // The ELI header starts at offset 4, behind the transport header. The sequence number
        // fills bytes 20 to 23, hence at least 24 bytes; a failed recv gives -1 and is skipped
        // too.
        if (n >= 24 && buf[4 + 3] == ELI_DOMAIN_SERVICE_OPERATION &&
            ELI_read_u32(&buf[4 + 16]) == seq) {
            return true;
        }
    }
    return false;
}

void udp_round_trip(benchmark::State& state, dbserver::Engine& engine) {
    dbserver::ServerConfig config;
    for (auto& c : config.client) {
        c = peer::ClientEndpoint{free_port(), "127.0.0.1", "127.0.0.1", free_port()};
    }
    const int client = bound_socket(config.client[1].send_port);  // plays pdBravo
    std::atomic<bool> stop{false};
    std::thread server([&] { dbserver::run_server(config, engine, stop); });

    std::vector<unsigned char> buf(FRAGMENT_SIZE);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(config.client[1].listen_port));
    // The first announcement says the server is serving.
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) {
        state.SkipWithError("server did not announce itself");
    }

    unsigned short counter = 0;
    std::vector<double> us;
    std::uint32_t seq = 1;
    clockid_t server_clock{};
    pthread_getcpuclockid(server.native_handle(), &server_clock);
    const double cpu0 = thread_cpu_us(server_clock);
    for (auto _ : state) {
        const auto d = request_datagram(seq, query(static_cast<int>(seq)), &counter);
        const auto t0 = Clock::now();
        sendto(client, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (!await_answer(client, seq, buf)) {
            state.SkipWithError("no answer within 2 s");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        ++seq;
    }
    // Per request answered: the status announcements in between cost next to nothing.
    const double cpu = thread_cpu_us(server_clock) - cpu0;
    stop = true;
    server.join();
    close(client);
    if (!us.empty()) {
        state.counters["cpu_us"] = cpu / static_cast<double>(us.size());
        report(state, us);
    }
}

void BM_UdpRoundTrip(benchmark::State& state) {
    dbserver::QueryEngine engine(database());
    udp_round_trip(state, engine);
}
BENCHMARK(BM_UdpRoundTrip)->Iterations(REQUESTS)->Unit(benchmark::kMicrosecond);

#if DBSERVER_POSTGRESQL
// The PostgreSQL engine, when a seeded database is named (the default seed's rows).
const char* pg_dsn() {
    return std::getenv("DBSERVER_BENCH_DSN");
}

std::unique_ptr<dbserver::PgEngine> pg_engine() {
    dbserver::PgSettings settings;
    settings.dsn = pg_dsn();
    return std::make_unique<dbserver::PgEngine>(settings);
}

void BM_PgQueryEngine(benchmark::State& state) {
    auto engine = pg_engine();
    run_engine(state, *engine);
}

void BM_PgUdpRoundTrip(benchmark::State& state) {
    auto engine = pg_engine();
    udp_round_trip(state, *engine);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if DBSERVER_POSTGRESQL
    if (pg_dsn() != nullptr) {
        // DBSERVER_BENCH_SEED_DSN: a role that may create the table, seeded where missing.
        if (const char* seed = std::getenv("DBSERVER_BENCH_SEED_DSN")) {
            const auto r = dbserver::ensure_pg_table(seed, pg_engine()->user(), SEED_ROWS);
            std::printf("PostgreSQL: %s\n", r.created ? "seeded iTable" : "iTable was there");
        }
        benchmark::RegisterBenchmark("BM_PgQueryEngine", BM_PgQueryEngine)
            ->Iterations(REQUESTS)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_PgUdpRoundTrip", BM_PgUdpRoundTrip)
            ->Iterations(REQUESTS)
            ->Unit(benchmark::kMicrosecond);
    }
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
