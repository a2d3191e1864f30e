// dbServer while another process writes its database, as an operator does with the sqlite3
// shell: each committed change is answered from the next request on (kept statements too,
// after the schema changed under them), and no request sees a file half written.  Both
// journal modes: write-ahead log (the file dbServer seeds) and rollback journal (a file
// made elsewhere).  On ports of its own: no lock needed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ELI_In__deserialiser.h"
#include "ELI_Message.h"
#include "database_seed.h"
#include "deployment_table.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "temp_dir.h"
#include "udp_peer.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t SEED_ROWS = 1000;  // A = 0 .. 999, B = 999 - A

// Plays pdBravo towards a dbServer of its own.
class Client {
  public:
    Client() : peer_(peer_test::free_udp_port()) {}
    int port() const { return peer_.port(); }

    //! The answer to `statement`, or nothing within `limit`.
    std::optional<std::string> ask(int server_port, const std::string& statement,
                                   milliseconds limit = 10s) {
        const auto& pd = deployment::clients[1];
        const std::uint32_t seq = ++seq_;
        if (!peer_.send_message(
                server_port,
                pd_test::service_message(pd.PLUCK_OP_UID, seq, pd_test::sql_string(statement)), 1,
                static_cast<unsigned char>(pd.OWN_PD_ID), &counter_)) {
            return std::nullopt;
        }
        const auto until = steady_clock::now() + limit;
        while (steady_clock::now() < until) {
            const auto d = peer_.receive(duration_cast<milliseconds>(until - steady_clock::now()));
            if (!d) {
                continue;
            }
            const pd_test::Bytes m = pd_test::eli_content(*d);
            if (m.size() < ELI_HEADER_SIZE || m[3] != ELI_DOMAIN_SERVICE_OPERATION ||
                ELI_read_u32(&m[16]) != seq) {
                continue;  // status announcements
            }
            auto s = std::make_unique<sql__string>();
            auto* p = const_cast<unsigned char*>(m.data()) + ELI_HEADER_SIZE;
            if (!deserialise_checked_sql__string(&p, m.size() - ELI_HEADER_SIZE, s.get())) {
                return std::nullopt;
            }
            return std::string(s->data, s->current_size);
        }
        return std::nullopt;
    }

  private:
    pd_test::UdpPeer peer_;
    std::uint32_t seq_ = 0;
    unsigned short counter_ = 0;
};

std::string sqlite3_shell() {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/sqlite3";
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

// The sqlite3 shell on `db`, waiting up to 5 s for dbServer's read locks as a careful
// operator's writer does, stopping at the first error.
std::unique_ptr<pd_test::PdProcess> start_writer(const std::string& db, const std::string& sql) {
    return std::make_unique<pd_test::PdProcess>(
        sqlite3_shell(), std::vector<std::string>{"-bail", "-cmd", ".timeout 5000", db, sql});
}

// Runs the shell to its end; its exit code and output.
std::string write(const std::string& db, const std::string& sql) {
    auto writer = start_writer(db, sql);
    const auto code = peer_test::exit_code(*writer, 60s);
    EXPECT_EQ(code, 0) << sql << ": " << writer->output();
    return writer->output();
}

struct Mode {
    const char* name;
    const char* journal_mode;  // nullptr: as dbServer seeds it
    bool busy_allowed;         // a request that meets a commit may answer "database is locked"
};

void PrintTo(const Mode& mode, std::ostream* os) {
    *os << mode.name;
}

class DbServerWriter : public ::testing::TestWithParam<Mode> {
  protected:
    void SetUp() override {
        if (sqlite3_shell().empty()) {
            GTEST_SKIP() << "no sqlite3 shell: install it (scripts/install-deps) to run this test";
        }
        dbserver::ensure_database(db_, SEED_ROWS);
        if (GetParam().journal_mode != nullptr) {
            EXPECT_EQ(
                write(db_, std::string("PRAGMA journal_mode = ") + GetParam().journal_mode + ";"),
                std::string(GetParam().journal_mode) + "\n");
        }
        start_server();
    }

    void start_server() {
        std::vector<std::string> args{"--db",           db_,
                                      "--listen-alpha", std::to_string(other_port_),
                                      "--listen-bravo", std::to_string(listen_),
                                      "--send-alpha",   std::to_string(other_port_),
                                      "--send-bravo",   std::to_string(client_.port())};
        const auto further = peer_test::further_client_ports();
        args.insert(args.end(), further.begin(), further.end());
        server_ = std::make_unique<pd_test::PdProcess>(TEST_BIN_DIR "/dbServer", args);
        ASSERT_TRUE(server_->wait_for_text("INFO - dbServer serving", 0, 60s)) << server_->output();
    }

    std::string ask(const std::string& statement) {
        const auto answer = client_.ask(listen_, statement);
        server_->pump(0ms);
        return answer.value_or("(no answer)");
    }

    test_support::TempDir dir_;
    std::string db_ = dir_.file("db.sqlite");
    int listen_ = peer_test::free_udp_port();
    int other_port_ = peer_test::free_udp_port();
    Client client_;
    std::unique_ptr<pd_test::PdProcess> server_;
};

TEST_P(DbServerWriter, EachCommittedChangeIsAnsweredFromTheNextRequestOn) {
    struct Ask {
        const char* statement;
        const char* before;        // the seeded rows
        const char* after_write;   // after an update, a delete and a vacuum
        const char* after_schema;  // after a column was added and one renamed
    };
    const Ask asks[] = {
        {"select * from iTable where A = 5;", "6|5|994|item-5|0.25|odd", "6|5|994|renamed|0.25|odd",
         "6|5|994|renamed|0.25|odd|x"},
        {"select count(*) from iTable where A > 300;", "699", "200", "200"},
        {"select name from iTable where A = 700;", "item-700", "", "ERROR: no such column: name"},
        {"select label from iTable where B = 994;", "ERROR: no such column: label",
         "ERROR: no such column: label", "renamed"},
        {"select count(*) from iTable;", "1000", "501", "501"},
    };
    // Twice each, so that the kept statements are the ones asked after each write.
    for (int i = 0; i < 2; ++i) {
        for (const Ask& a : asks) {
            EXPECT_EQ(ask(a.statement), a.before) << a.statement;
        }
    }
    write(db_,
          "update iTable set name = 'renamed' where A = 5; delete from iTable where A > 500; "
          "vacuum;");
    for (int i = 0; i < 2; ++i) {
        for (const Ask& a : asks) {
            EXPECT_EQ(ask(a.statement), a.after_write) << a.statement;
        }
    }
    write(db_,
          "alter table iTable add column extra text default 'x'; "
          "alter table iTable rename column name to label;");
    for (int i = 0; i < 2; ++i) {
        for (const Ask& a : asks) {
            EXPECT_EQ(ask(a.statement), a.after_schema) << a.statement;
        }
    }
    EXPECT_TRUE(server_->running()) << server_->output();
}

TEST_P(DbServerWriter, NoRequestSeesAHalfWrittenFile) {
    // Every committed state has all rows and one note: a request that saw part of a write
    // would count other rows or several notes, or find the file malformed.
    write(db_, "update iTable set note = 'gen0';");
    const std::string whole = std::to_string(SEED_ROWS) + "|1|0|" + std::to_string(SEED_ROWS - 1);
    const char* const probe = "select count(*), count(distinct note), min(A), max(A) from iTable;";
    EXPECT_EQ(ask(probe), whole);

    std::string script;
    constexpr int GENERATIONS = 20;
    for (int g = 1; g <= GENERATIONS; ++g) {
        script +=
            "update iTable set note = 'gen" + std::to_string(g) + "', value = value + 1; vacuum; ";
    }
    auto writer = start_writer(db_, script);
    int answered = 0;
    int locked = 0;
    std::vector<std::string> wrong;
    while (writer->running()) {
        const std::string answer = ask(probe);
        writer->pump(0ms);
        ++answered;
        if (answer == "ERROR: database is locked" && GetParam().busy_allowed) {
            ++locked;
        } else if (answer != whole && wrong.size() < 10) {
            wrong.push_back(answer);
        }
    }
    EXPECT_EQ(peer_test::exit_code(*writer, 60s), 0) << writer->output();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " answer(s) of " << answered
                               << " not of a committed state, the first: " << wrong.front();
    EXPECT_GT(answered, 0) << "no request while the writer ran";
    EXPECT_EQ(
        ask("select count(*) from iTable where note = 'gen" + std::to_string(GENERATIONS) + "';"),
        std::to_string(SEED_ROWS));
    std::printf("%d requests answered while the writer ran, %d of them 'database is locked'\n",
                answered, locked);
}

// A writer of the database in its own process, as the sqlite3 shell is: adds a row and keeps
// the file open (its write-ahead log and the log's index beside it) until it is killed.
class HeldWriter {
  public:
    explicit HeldWriter(const std::string& db) {
        int ready[2];
        if (pipe(ready) != 0) {
            std::abort();
        }
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            sqlite3* conn = nullptr;
            const bool added = sqlite3_open(db.c_str(), &conn) == SQLITE_OK &&
                               sqlite3_exec(conn, "insert into iTable (A, B) values (-1, -1)",
                                            nullptr, nullptr, nullptr) == SQLITE_OK;
            const char byte = added ? '1' : '0';
            if (::write(ready[1], &byte, 1) != 1) {
                _exit(1);
            }
            for (;;) {
                pause();
            }
        }
        setpgid(pid_, pid_);
        close(ready[1]);
        char byte = 0;
        added_ = read(ready[0], &byte, 1) == 1 && byte == '1';
        close(ready[0]);
    }
    ~HeldWriter() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    HeldWriter(const HeldWriter&) = delete;
    HeldWriter& operator=(const HeldWriter&) = delete;
    bool added() const { return added_; }

  private:
    pid_t pid_ = -1;
    bool added_ = false;
};

// Another process truncates the index of the write-ahead log (the -shm file) under dbServer:
// its next read of the mapping is a SIGBUS, which no request survives.  dbServer says so and
// what to do before it ends, and started again it answers from the file as the writer left it.
TEST_P(DbServerWriter, ATruncatedIndexOfTheLogEndsDbServerWithALineAndARestartServesAgain) {
    if (GetParam().journal_mode != nullptr) {
        GTEST_SKIP() << "a file in rollback-journal mode has no index of a log";
    }
    const std::string count = "select count(*) from iTable;";
    const std::string rows = std::to_string(SEED_ROWS + 1);
    {
        HeldWriter writer(db_);
        ASSERT_TRUE(writer.added());
        ASSERT_EQ(ask(count), rows);
        std::filesystem::resize_file(db_ + "-shm", 0);
        client_.ask(listen_, count, 1s);
        ASSERT_TRUE(peer_test::exit_code(*server_, 10s).has_value() || !server_->running())
            << server_->output();
        const int status = server_->wait_status().value_or(-1);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) << status;
        EXPECT_NE(server_->output().find("dbServer: ended by SIGBUS: a file it maps was cut short "
                                         "under it, such as " +
                                         db_ + "-shm"),
                  std::string::npos)
            << server_->output();
    }
    start_server();
    EXPECT_EQ(ask(count), rows);
}

INSTANTIATE_TEST_SUITE_P(JournalModes, DbServerWriter,
                         ::testing::Values(Mode{"write_ahead_log", nullptr, false},
                                           Mode{"rollback_journal", "delete", true}),
                         [](const auto& mode) { return std::string(mode.param.name); });

}  // namespace
