// The Pluck client lookup list: ten pending requests by sequence number, taken out by an
// answer or forgotten by a time-out, and safe against the three threads that use it.
#include <gtest/gtest.h>

#include <thread>

#include "Client2/service/req/Client2_svc_Pluck_Controller.h"
#include "deployment.h"

namespace {

class ClientLookup : public ::testing::Test {
  protected:
    void SetUp() override { Client2_svc_Pluck__Initialise(); }

    ECOA__return_status take(ECOA__uint32 id, ECOA__uint32* op) {
        ECOA__return_status status = 77;
        Client2_svc_Pluck__Get_Client_Lookup(id, op, &status);
        return status;
    }
};

TEST_F(ClientLookup, TenRowsAreRecordedAndTakenOutOnce) {
    for (ECOA__uint32 seq = 1; seq <= 11; ++seq) {
        Client2_svc_Pluck__Set_Client_Lookup(seq, 100 + seq);
    }
    ECOA__uint32 op = 0;
    EXPECT_EQ(take(11, &op), 3u);  // the list was full: not recorded
    EXPECT_EQ(op, 0u);             // and the out-parameter untouched
    for (ECOA__uint32 seq = 1; seq <= 10; ++seq) {
        EXPECT_EQ(take(seq, &op), 0u) << seq;
        EXPECT_EQ(op, 100 + seq);
        EXPECT_EQ(take(seq, &op), 3u) << seq;
    }
    // The free marker is never a pending request.
    EXPECT_EQ(take(Client2_svc_Pluck_FREE_ROW, &op), 3u);
}

TEST_F(ClientLookup, RemoveForgetsOnlyTheFirstMatch) {
    Client2_svc_Pluck__Set_Client_Lookup(5, PLUCK_REQUEST_OP_ID);
    Client2_svc_Pluck__Set_Client_Lookup(5, PLUCK_REQUEST_OP_ID);
    Client2_svc_Pluck__Set_Client_Lookup(6, PLUCK_REQUEST_OP_ID);
    Client2_svc_Pluck__Remove_Client_Lookup(5);
    Client2_svc_Pluck__Remove_Client_Lookup(99);
    ECOA__uint32 op = 0;
    EXPECT_EQ(take(5, &op), 0u);
    EXPECT_EQ(take(5, &op), 3u);
    EXPECT_EQ(take(6, &op), 0u);
}

// An answer and the time-out both free request n while the module records request n + 1:
// the row of n + 1 must survive whichever order the three take.
TEST_F(ClientLookup, LateAnswerNeverFreesTheNextRequest) {
    for (ECOA__uint32 n = 1; n < 3000; n += 2) {
        Client2_svc_Pluck__Set_Client_Lookup(n, PLUCK_REQUEST_OP_ID);
        std::thread answer([n] {
            ECOA__uint32 op = 0;
            ECOA__return_status status;
            Client2_svc_Pluck__Get_Client_Lookup(n, &op, &status);
        });
        Client2_svc_Pluck__Remove_Client_Lookup(n);
        Client2_svc_Pluck__Set_Client_Lookup(n + 1, PLUCK_REQUEST_OP_ID);
        answer.join();
        ECOA__uint32 op = 0;
        ASSERT_EQ(take(n + 1, &op), 0u) << n;
    }
}

}  // namespace
