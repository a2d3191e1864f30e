// The ELI side of dbServer without sockets: answers to Pluck requests, the platform
// messages, and the messages that must be dropped with a line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ELI_In__deserialiser.h"
#include "ELI_Message.h"
#include "database_seed.h"
#include "deployment_table.h"
#include "message_handler.h"
#include "query_engine.h"
#include "temp_dir.h"
#include "udp_peer.h"

using pd_test::Bytes;
using namespace std::chrono_literals;

namespace {

// Messages go straight into the handler through deliver(), and two callbacks record what comes
// out: messages in sent_, log lines in lines_. The handler calls them before on_message() returns,
// so a test can look at both right away without waiting. Queries run against a real database of
// 100 rows that the fixture seeds for each test. Both records only grow, so a test that delivers
// several messages clears them in between or counts the total.
struct Sent {
    int client;
    Bytes message;
};

class MessageHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The database is seeded before the engine is given its path, and the engine must exist
        // before the handler, which is built on a reference to it.
        dbserver::ensure_database(db_, 100);
        engine_ = std::make_unique<dbserver::QueryEngine>(db_, 2s);
        handler_ = std::make_unique<dbserver::MessageHandler>(
            *engine_,
            [this](int c, const Bytes& m) {
                // The message is copied, because the reference is only sure to be valid during the
                // callback.
                sent_.push_back({c, m});
            },
            [this](const std::string& line) { lines_.push_back(line); });
    }
    void deliver(int client, const Bytes& m) { handler_->on_message(client, m.data(), m.size()); }

    test_support::TempDir dir_;
    // The path is made from dir_ and so has to be declared after it. In the same way handler_
    // stands after engine_, so that it is destroyed before the engine it refers to.
    std::string db_ = dir_.file("db.sqlite");
    std::unique_ptr<dbserver::QueryEngine> engine_;
    std::unique_ptr<dbserver::MessageHandler> handler_;
    std::vector<Sent> sent_;
    std::vector<std::string> lines_;
};

std::string decoded_result(const Bytes& m) {
    auto s = std::make_unique<sql__string>();
    // The deserialiser moves the pointer it is given and wants it non-const, hence the cast on the
    // constant message.
    auto* p = const_cast<unsigned char*>(m.data()) + ELI_HEADER_SIZE;
    EXPECT_TRUE(deserialise_checked_sql__string(&p, m.size() - ELI_HEADER_SIZE, s.get()));
    // The pointer must end exactly behind the last byte, which shows that the answer carries
    // nothing after its string.
    EXPECT_EQ(p, m.data() + m.size());
    return std::string(s->data, s->current_size);
}

void expect_own_status(const Bytes& m) {
    // A wrong size ends the helper here, before the reads at offsets 20 and 24.
    ASSERT_EQ(m.size(), ELI_PLATFORM_STATUS_MESSAGE_SIZE);
    EXPECT_EQ(m[3], ELI_DOMAIN_PLATFORM);
    EXPECT_EQ(ELI_read_u32(&m[4]), deployment::DBSERVER_PD_ID);  // never a client's PD id
    EXPECT_EQ(ELI_read_u32(&m[8]), static_cast<ECOA__uint32>(PLATFORM_STATUS));
    EXPECT_EQ(ELI_read_u32(&m[20]), PD_STATUS_UP);
    EXPECT_EQ(ELI_read_u32(&m[24]), deployment::DEPLOYMENT_ID);
}

TEST_F(MessageHandlerTest, EachClientsPluckRequestIsAnsweredWithItsSequenceNumber) {
    for (int c = 0; c < 2; ++c) {
        // The fixture is shared by both passes, so the first client's answer must go before the
        // count below.
        sent_.clear();
        const auto& client = deployment::clients[c];
        const std::string q =
            std::string("select A, B from iTable where ") + client.QUERY_LETTER + " = 7;";
        // The numbers 0xFFFFFFF0 and 0xFFFFFFF1 do not fit a signed 32-bit integer, so a narrowing
        // or signed conversion on the way would show.
        const ECOA__uint32 seq = 0xFFFFFFF0u + static_cast<ECOA__uint32>(c);
        deliver(c, pd_test::service_message(client.PLUCK_OP_UID, seq, pd_test::sql_string(q)));
        ASSERT_EQ(sent_.size(), 1u);
        const Bytes& m = sent_[0].message;
        EXPECT_EQ(sent_[0].client, c);
        // An answer has at least the header and the 4 byte character count, even with an empty
        // text.
        ASSERT_GE(m.size(), ELI_HEADER_SIZE + 4);
        EXPECT_EQ(m[0], 0xEC);
        EXPECT_EQ(m[1], 0x0A);
        EXPECT_EQ(m[3], ELI_DOMAIN_SERVICE_OPERATION);
        EXPECT_EQ(ELI_read_u32(&m[4]), deployment::DBSERVER_PD_ID);
        EXPECT_EQ(ELI_read_u32(&m[8]), client.PLUCK_OP_UID);
        EXPECT_EQ(ELI_read_u32(&m[12]), m.size() - ELI_HEADER_SIZE);
        EXPECT_EQ(ELI_read_u32(&m[16]), seq);
        // With 100 rows B is 99 - A: the first client's A = 7 gives 7|92, the second client's B =
        // 7 gives 92|7.
        EXPECT_EQ(decoded_result(m), c == 0 ? "7|92" : "92|7");
    }
    EXPECT_TRUE(lines_.empty());
}

TEST_F(MessageHandlerTest, AnErrorTravelsAsTheAnswerText) {
    const auto& client = deployment::clients[1];
    // A refused statement is not a dropped message: the client still gets exactly one answer, with
    // the reason as its text.
    deliver(1, pd_test::service_message(client.PLUCK_OP_UID, 3,
                                        pd_test::sql_string("delete from iTable;")));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(decoded_result(sent_[0].message).rfind("ERROR: ", 0), 0u);
}

// client is the port on which the message arrives, which need not be the client that the message
// itself names.
struct DropCase {
    const char* name;
    int client;
    Bytes message;
};

TEST_F(MessageHandlerTest, MalformedOrForeignMessagesAreDroppedWithALine) {
    const auto& alpha = deployment::clients[0];
    const auto& bravo = deployment::clients[1];
    Bytes wrong_size =
        pd_test::service_message(bravo.PLUCK_OP_UID, 1, pd_test::sql_string("select 1;"));
    // The message is now one byte longer than its header says.
    wrong_size.push_back(0);  // payloadSize no longer matches
    Bytes domain3 =
        pd_test::platform_status(bravo.OWN_PD_ID, PD_STATUS_UP, deployment::DEPLOYMENT_ID);
    // Byte 3 is the domain; the rest stays a correct status message, so only the domain can be the
    // cause of the drop.
    domain3[3] = 3;
    // Most cases are sound but for one point. counted(2, "  xyz") announces two characters and
    // brings five, so three are left over; counted(70000, ...) tells the truth about its length
    // but goes beyond the 65536 a string can hold.
    const DropCase cases[] = {
        {"shorter than a header", 1, Bytes(10, 0xEC)},
        {"payloadSize mismatch", 1, wrong_size},
        {"the other client's UID", 1,
         pd_test::service_message(alpha.PLUCK_OP_UID, 1, pd_test::sql_string("select 1;"))},
        {"UID on the wrong port", 0,
         pd_test::service_message(bravo.PLUCK_OP_UID, 1, pd_test::sql_string("select 1;"))},
        {"count beyond the payload", 1,
         pd_test::service_message(bravo.PLUCK_OP_UID, 1, pd_test::counted(1000, "select 1;"))},
        {"count beyond 65536", 1,
         pd_test::service_message(bravo.PLUCK_OP_UID, 1,
                                  pd_test::counted(70000, std::string(70000, ' ')))},
        {"bytes after the string", 1,
         pd_test::service_message(bravo.PLUCK_OP_UID, 1, pd_test::counted(2, "  xyz"))},
        {"no string at all", 1, pd_test::service_message(bravo.PLUCK_OP_UID, 1, {})},
        {"unknown domain", 1, domain3},
        {"status naming another PD", 1,
         pd_test::platform_status(alpha.OWN_PD_ID, PD_STATUS_UP, deployment::DEPLOYMENT_ID)},
        {"status naming dbServer", 0,
         pd_test::platform_status(deployment::DBSERVER_PD_ID, PD_STATUS_UP,
                                  deployment::DEPLOYMENT_ID)},
        {"short status payload", 1,
         pd_test::platform_message(bravo.OWN_PD_ID, PLATFORM_STATUS, {0, 0})},
        {"unhandled platform ID", 1, pd_test::platform_message(bravo.OWN_PD_ID, 9)},
    };
    // One handler takes all cases in turn, so a status wrongly accepted in one of them would still
    // show in the checks of the following ones.
    for (const auto& c : cases) {
        sent_.clear();
        lines_.clear();
        deliver(c.client, c.message);
        EXPECT_TRUE(sent_.empty()) << c.name;
        // Exactly one line, and an ASSERT because lines_[0] is read next.
        ASSERT_EQ(lines_.size(), 1u) << c.name;
        EXPECT_EQ(lines_[0].rfind("ERROR - dropped a message from ", 0), 0u)
            << c.name << ": " << lines_[0];
        // Both clients are checked, since a status may name one client and arrive on the port of
        // the other.
        EXPECT_EQ(handler_->client_status(0), PD_STATUS_DOWN) << c.name;
        EXPECT_EQ(handler_->client_status(1), PD_STATUS_DOWN) << c.name;
    }
}

TEST_F(MessageHandlerTest, PlatformMessagesOfAClient) {
    const auto& bravo = deployment::clients[1];
    // A status request is answered with dbServer's own status.
    deliver(1, pd_test::platform_status_request(bravo.OWN_PD_ID));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].client, 1);
    expect_own_status(sent_[0].message);
    sent_.clear();

    // A versioned data pull needs nothing: no answer, no line.
    deliver(1, pd_test::platform_message(bravo.OWN_PD_ID, VERSIONED_DATA_PULL,
                                         {0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(sent_.empty());
    // lines_ has not been cleared since the start, so this also shows that the status request was
    // answered without a line.
    EXPECT_TRUE(lines_.empty());

    // Status changes: one line per change, none for a repeat; coming up is answered at once.
    const ELI_Message__PlatformStatus sequence[] = {PD_STATUS_UP, PD_STATUS_UP, 7, PD_STATUS_DOWN,
                                                    PD_STATUS_DOWN};
    for (const auto status : sequence) {
        // The handler starts with the client down. The first UP, the 7 and the first DOWN are
        // changes and give three lines; the second UP and the second DOWN are repeats. The 7 is
        // neither up nor down, yet it is stored as it came.
        deliver(1, pd_test::platform_status(bravo.OWN_PD_ID, status, deployment::DEPLOYMENT_ID));
        EXPECT_EQ(handler_->client_status(1), status);
    }
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_NE(lines_[0].find("pdBravo (PD 3) is now up"), std::string::npos) << lines_[0];
    EXPECT_NE(lines_[1].find("status 7"), std::string::npos) << lines_[1];
    EXPECT_NE(lines_[2].find("pdBravo (PD 3) is now down"), std::string::npos) << lines_[2];
    // Five status messages led to one answer: only the change to up causes one, not the repeat,
    // the 7 or going down.
    ASSERT_EQ(sent_.size(), 1u);
    expect_own_status(sent_[0].message);
    EXPECT_EQ(handler_->client_status(0), PD_STATUS_DOWN);
}

TEST_F(MessageHandlerTest, AnnouncementGoesToBothClientsFromDbServer) {
    handler_->announce();
    ASSERT_EQ(sent_.size(), static_cast<std::size_t>(deployment::CLIENT_COUNT));
    for (int i = 0; i < deployment::CLIENT_COUNT; ++i) {
        EXPECT_EQ(sent_[i].client, i);
        expect_own_status(sent_[i].message);
    }
}

}  // namespace
