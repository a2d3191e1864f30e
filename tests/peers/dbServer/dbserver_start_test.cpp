// dbServer's start on ports of its own: which database file it uses (an absolute path, in
// its usage and in its first line, whatever the working directory), and its "serving" line,
// said only once its ports are bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "pd_process.h"
#include "peer_test_support.h"
#include "temp_dir.h"
#include "udp_peer.h"

using namespace std::chrono_literals;

namespace {

// Each test starts dbServer as a child process and judges it by what it prints and by its exit
// status. The child takes its surroundings from the test process, so a test sets the working
// directory and the environment before it creates the process. The ports are picked anew for each
// start and passed as options. Output is searched only after a wait, either for a line or for the
// child's end, so that the text looked for has had time to arrive.
const std::string PROGRAM = TEST_BIN_DIR "/dbServer";

// Appends the port options to the test's own arguments. The bravo listening port is a parameter
// because one test passes a port that is already taken; the others pass a free one.
std::vector<std::string> own_ports(std::vector<std::string> args, int listen_bravo) {
    args.insert(
        args.end(),
        {"--listen-alpha", std::to_string(peer_test::free_udp_port()), "--listen-bravo",
         std::to_string(listen_bravo), "--send-alpha", std::to_string(peer_test::free_udp_port()),
         "--send-bravo", std::to_string(peer_test::free_udp_port()), "--realtime-priority", "0"});
    const auto further = peer_test::further_client_ports();
    args.insert(args.end(), further.begin(), further.end());
    return args;
}

// Runs the children of a test case from another working directory.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::filesystem::path& dir)
        : before_(std::filesystem::current_path()) {
        // The old directory has been stored by the initialiser before this change. The setting
        // holds for the whole process, so nested objects must end in reverse order, as locals do.
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(before_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    std::filesystem::path before_;
};

TEST(DbServerStart, ARelativeDatabasePathIsShownAbsoluteFirst) {
    test_support::TempDir dir;
    // Symbolic links are resolved here because a process that asks for its working directory gets
    // the resolved path, and the expected lines are compared as text.
    const std::string where = std::filesystem::canonical(dir.path()).string();
    WorkingDirectory cwd(where);

    // Nothing here creates "sub", so the path has to be shortened as text: ./sub/../db.sqlite
    // becomes the directory plus /db.sqlite.
    pd_test::PdProcess p(PROGRAM, own_ports({"--db", "./sub/../db.sqlite", "--seed-rows", "10"},
                                            peer_test::free_udp_port()));
    const auto first = p.read_line(10s);
    ASSERT_TRUE(first) << p.output();
    EXPECT_EQ(*first, "INFO - dbServer database: " + where + "/db.sqlite");
    ASSERT_TRUE(p.wait_for_text("INFO - dbServer serving " + where + "/db.sqlite: ", 0, 30s))
        << p.output();
    EXPECT_NE(p.output().find("INFO - created " + where + "/db.sqlite with 10 rows"),
              std::string::npos)
        << p.output();
    EXPECT_TRUE(std::filesystem::exists(where + "/db.sqlite"));
}

// The default database is the user's state, the same from every working directory.
TEST(DbServerStart, TheDefaultDatabaseDoesNotDependOnTheWorkingDirectory) {
    test_support::TempDir dir;
    const std::string home = std::filesystem::canonical(dir.path()).string();
    const struct {
        const char* name;
        const char* xdgStateHome;  // nullptr: unset
        std::string shown;         // in --help
    } cases[] = {
        {"XDG_STATE_HOME", "/srv/state", "(default /srv/state/dbServer/dbServer.db)"},
        {"HOME only", nullptr, "(default " + home + "/.local/state/dbServer/dbServer.db)"},
        {"a relative XDG_STATE_HOME is ignored", "state",
         "(default " + home + "/.local/state/dbServer/dbServer.db)"},
    };
    const char* savedHome = std::getenv("HOME");
    // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
    // that pointer only tells whether HOME was set.
    const std::string keptHome = savedHome != nullptr ? savedHome : "";
    setenv("HOME", home.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xdgStateHome != nullptr) {
            setenv("XDG_STATE_HOME", c.xdgStateHome, 1);
        } else {
            unsetenv("XDG_STATE_HOME");
        }
        // Both directories must give the same text. A relative "state" taken as it stands would
        // lead to a different place from each.
        for (const std::string& cwd : {home, std::string("/")}) {
            WorkingDirectory in(cwd);
            pd_test::PdProcess help(PROGRAM, {"--help"});
            EXPECT_EQ(peer_test::exit_code(help, 5s), 0);
            EXPECT_NE(help.output().find(c.shown), std::string::npos) << cwd << "\n"
                                                                      << help.output();
        }
    }
    // Without either, there is no default: a run names the option to give.
    unsetenv("HOME");
    unsetenv("XDG_STATE_HOME");
    pd_test::PdProcess p(PROGRAM, own_ports({}, peer_test::free_udp_port()));
    EXPECT_EQ(peer_test::exit_code(p, 10s), 2);
    EXPECT_NE(p.output().find("dbServer: no default database without HOME or XDG_STATE_HOME: "
                              "give --db PATH"),
              std::string::npos)
        << p.output();
    // Puts HOME back for later tests in this process; if it was unset at the start, it stays
    // unset.
    if (savedHome != nullptr) {
        setenv("HOME", keptHome.c_str(), 1);
    }
}

TEST(DbServerStart, ATakenPortEndsItBeforeItSaysServing) {
    test_support::TempDir dir;
    // Holds its port until the test ends: declared before the child, it is destroyed after it.
    pd_test::UdpPeer squatter(peer_test::free_udp_port());
    pd_test::PdProcess p(
        PROGRAM, own_ports({"--db", dir.file("db.sqlite"), "--seed-rows", "10"}, squatter.port()));
    EXPECT_EQ(peer_test::exit_code(p, 30s), 2) << p.output();
    EXPECT_NE(p.output().find("UDP port " + std::to_string(squatter.port()) + " is already in use"),
              std::string::npos)
        << p.output();
    EXPECT_EQ(p.output().find("serving"), std::string::npos) << p.output();
}

}  // namespace
