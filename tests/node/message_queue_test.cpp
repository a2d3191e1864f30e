// The message queue: FIFO order across the wrap, a full queue refusing at once, blocking
// receive, size, delete, refused lengths and handles, creation failures and their lines,
// and many senders at once.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "apos_semaphores.h"
#include "log_capture.h"
#include "message_queue.h"

namespace {

// Queues live to the end of the process, as in the PD; keeping their handles reachable
// tells the leak checker so.
std::vector<Message_Queue_ID_Type>& queues() {
    // The vector is on the heap and never deleted, so no destructor at exit drops the handles
    // before the leak check.
    static auto* all = new std::vector<Message_Queue_ID_Type>();
    return *all;
}

Message_Queue_ID_Type make(int length, int messageLength) {
    Message_Queue_ID_Type q = reinterpret_cast<Message_Queue_ID_Type>(1);
    // Starts at the opposite of the expected outcome, so a call that does not write the status
    // fails the check.
    Create_Message_Queue_Status_Type st = Create_Message_Queue_Failed;
    Create_Message_Queue(length, messageLength, &q, &st);
    EXPECT_EQ(st, Create_Message_Queue_OK);
    EXPECT_NE(q, nullptr);
    queues().push_back(q);
    return q;
}

// Returns the status unchecked, because several tests expect a full queue to refuse.
Send_Message_Queue_Status_Type send(Message_Queue_ID_Type q, int value) {
    Send_Message_Queue_Status_Type st = Send_Message_Queue_OK;
    Send_Message_Queue(q, &value, static_cast<int>(sizeof value), &st);
    return st;
}

// Blocks while the queue is empty, so a test calls it only when a message is queued or on its way.
int receive(Message_Queue_ID_Type q) {
    int value = -1;
    Receive_Message_Queue_Status_Type st = Receive_Message_Queue_Failed;
    Receive_Message_Queue(q, &value, static_cast<int>(sizeof value), &st);
    EXPECT_EQ(st, Receive_Message_Queue_OK);
    return value;
}

// Views the handle as the queue's own record, to reach the ring pointers that the interface does
// not give.
const Message_Queue_Type* record(Message_Queue_ID_Type q) {
    return static_cast<const Message_Queue_Type*>(q);
}

}  // namespace

TEST(MessageQueue, LengthOneKeepsBothPointersAtTheStore) {
    auto q = make(1, 4);
    for (int v : {11, 22, 33}) {
        EXPECT_EQ(send(q, v), Send_Message_Queue_OK);
        // With a single slot every step of a pointer wraps, so it is back at the store after each
        // send and each receive.
        EXPECT_EQ(record(q)->Write_Pointer, record(q)->Message_Store);
        // The refused 99 must not overwrite the waiting message; the next receive still has to
        // give v.
        EXPECT_EQ(send(q, 99), Send_Message_Queue_Failed);
        EXPECT_EQ(receive(q), v);
        EXPECT_EQ(record(q)->Read_Pointer, record(q)->Message_Store);
    }
}

TEST(MessageQueue, FifoAcrossTheWrap) {
    auto q = make(3, 4);
    std::vector<int> out;
    int next = 0;
    // Fills the queue until it refuses. The refused value 3 is not counted, so the loop below
    // sends it again and the sequence has no gap.
    while (send(q, next) == Send_Message_Queue_OK) {
        ++next;
    }
    EXPECT_EQ(next, 3);
    // One out, one in: both pointers walk round the ring several times.
    for (int i = 0; i < 7; ++i) {
        out.push_back(receive(q));
        EXPECT_EQ(send(q, next++), Send_Message_Queue_OK);
    }
    // Drains by size, since one receive too many would block. Seven values came out above and
    // three remain, which makes the ten expected.
    while (Get_Queue_Size(q) > 0) {
        out.push_back(receive(q));
    }
    ASSERT_EQ(out.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(out[static_cast<std::size_t>(i)], i);
    }
}

TEST(MessageQueue, FullQueueRefusesAtOnceWithoutALine) {
    auto q = make(9, 4);
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(send(q, i), Send_Message_Queue_OK);
    }
    // Drops lines from the creation and earlier work, so that any line found afterwards comes from
    // the refused send.
    log_capture::clear();
    EXPECT_EQ(send(q, 100), Send_Message_Queue_Failed);
    EXPECT_TRUE(log_capture::lines().empty());
    EXPECT_EQ(Get_Queue_Size(q), 9);
    // Taking out the oldest message frees one slot. 101 then comes out after 1 to 8, and the
    // refused 100 never appears.
    EXPECT_EQ(receive(q), 0);
    EXPECT_EQ(send(q, 101), Send_Message_Queue_OK);
    for (int i = 1; i < 9; ++i) {
        EXPECT_EQ(receive(q), i);
    }
    EXPECT_EQ(receive(q), 101);
}

TEST(MessageQueue, ReceiveBlocksUntilAMessageIsSent) {
    auto q = make(1, 4);
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set before the send: a receive that returned with the message must then see true. Set
        // afterwards, the receiver could run first and see false.
        sent = true;
        EXPECT_EQ(send(q, 5), Send_Message_Queue_OK);
    });
    EXPECT_EQ(receive(q), 5);
    EXPECT_TRUE(sent);
    sender.join();
}

TEST(MessageQueue, SizeCountsWhatIsQueued) {
    auto q = make(9, 4);
    EXPECT_EQ(Get_Queue_Size(q), 0);
    send(q, 1);
    send(q, 2);
    send(q, 3);
    receive(q);
    EXPECT_EQ(Get_Queue_Size(q), 2);
}

TEST(MessageQueue, DeleteReportsOkAndTheQueueStaysUsable) {
    auto q = make(2, 4);
    send(q, 7);
    Delete_Message_Queue_Status_Type st = Delete_Message_Queue_Failed;
    Delete_Message_Queue(q, &st);
    EXPECT_EQ(st, Delete_Message_Queue_OK);
    // The queue holds two messages and 7 is still in it, so 8 takes the last slot and both come
    // out in order.
    EXPECT_EQ(send(q, 8), Send_Message_Queue_OK);
    EXPECT_EQ(receive(q), 7);
    EXPECT_EQ(receive(q), 8);
}

// A copy longer than a slot is refused whole: nothing written into the ring or the buffer,
// and a queued message stays for a correct receive.
TEST(MessageQueue, LengthsBeyondTheSlotAndNullHandlesAreRefused) {
    auto q = make(2, 4);
    std::array<unsigned char, 8> big{};
    big.fill(0xAB);

    // With slots of 4 bytes, 5 is the first length too long, 8 is the whole array and -1 is
    // negative. No length exceeds the array, so the test never asks for a copy beyond it.
    for (int length : {5, 8, -1}) {
        SCOPED_TRACE(length);
        Send_Message_Queue_Status_Type sst = Send_Message_Queue_OK;
        Send_Message_Queue(q, big.data(), length, &sst);
        EXPECT_EQ(sst, Send_Message_Queue_Failed);
        EXPECT_EQ(Get_Queue_Size(q), 0);
    }

    // A message is queued first, so that a receive wrongly let through would show in the buffer
    // and the size instead of blocking.
    ASSERT_EQ(send(q, 0x01020304), Send_Message_Queue_OK);
    for (int length : {5, 8, -1}) {
        SCOPED_TRACE(length);
        std::array<unsigned char, 8> buffer{};
        // The pattern differs from every byte of the queued message, so even a partial copy would
        // be seen.
        buffer.fill(0xEE);
        Receive_Message_Queue_Status_Type rst = Receive_Message_Queue_OK;
        Receive_Message_Queue(q, buffer.data(), length, &rst);
        EXPECT_EQ(rst, Receive_Message_Queue_Failed);
        for (unsigned char b : buffer) {
            EXPECT_EQ(b, 0xEE);
        }
        EXPECT_EQ(Get_Queue_Size(q), 1);
    }
    EXPECT_EQ(receive(q), 0x01020304);

    int value = 3;
    Send_Message_Queue_Status_Type sst = Send_Message_Queue_OK;
    Send_Message_Queue(nullptr, &value, 4, &sst);
    EXPECT_EQ(sst, Send_Message_Queue_Failed);
    Receive_Message_Queue_Status_Type rst = Receive_Message_Queue_OK;
    Receive_Message_Queue(nullptr, &value, 4, &rst);
    EXPECT_EQ(rst, Receive_Message_Queue_Failed);
    // The size call has no status to report through; a null handle simply counts as empty.
    EXPECT_EQ(Get_Queue_Size(nullptr), 0);
    Delete_Message_Queue_Status_Type dst = Delete_Message_Queue_OK;
    Delete_Message_Queue(nullptr, &dst);
    EXPECT_EQ(dst, Delete_Message_Queue_Failed);
    EXPECT_EQ(value, 3);
}

TEST(MessageQueue, ShorterCopiesUseThePrefixOfASlot) {
    auto q = make(2, 20);
    char text[20] = "hello";
    Send_Message_Queue_Status_Type sst;
    // Six bytes are the five letters and the terminating zero, well inside the slot of 20.
    Send_Message_Queue(q, text, 6, &sst);
    EXPECT_EQ(sst, Send_Message_Queue_OK);
    char out[20] = {};
    Receive_Message_Queue_Status_Type rst;
    Receive_Message_Queue(q, out, 6, &rst);
    EXPECT_EQ(rst, Receive_Message_Queue_OK);
    EXPECT_STREQ(out, "hello");
}

// One creation that must fail: the lengths asked for, the semaphores left to it, and the one line
// it has to log.
struct Create_Failure {
    const char* name;
    int queueLength;
    int messageLength;
    int semaphoresLeft;  // rows of the semaphore table still free at the creation
    const char* line;
};

// GoogleTest finds this overload through the argument's type and shows the case name in place of
// the raw bytes.
void PrintTo(const Create_Failure& c, std::ostream* os) {
    *os << c.name;
}

class MessageQueueCreateFailure : public testing::TestWithParam<Create_Failure> {};

TEST_P(MessageQueueCreateFailure, LogsItsLineAndLeavesTheHandleNull) {
    const Create_Failure& c = GetParam();
    // Uses up the table until only semaphoresLeft rows are free. It counts from the full table
    // size and gives nothing back, so each case needs an unused table at its start.
    for (int i = 0; i < APOS_MAX_SEMAPHORES - c.semaphoresLeft; ++i) {
        int id;
        Create_Semaphore_Status_Type st;
        Create_Semaphore(0, 1, Queuing_Discipline_FIFO, &id, &st);
        ASSERT_EQ(st, Create_Semaphore_OK);
    }
    log_capture::clear();
    // The handle starts non-null and the status at OK, so both checks fail unless the creation
    // writes them itself.
    Message_Queue_ID_Type q = reinterpret_cast<Message_Queue_ID_Type>(1);
    Create_Message_Queue_Status_Type st = Create_Message_Queue_OK;
    Create_Message_Queue(c.queueLength, c.messageLength, &q, &st);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(st, Create_Message_Queue_Failed);
    // Compares the whole list, so a second line would fail as much as a missing or different one.
    EXPECT_EQ(log_capture::lines(), std::vector<std::string>{c.line});
}

// The cases with bad lengths leave semaphores free, so only the lengths can be the cause. With one
// semaphore left, the count semaphore takes it and the access semaphore fails; with none left, the
// count semaphore fails already.
INSTANTIATE_TEST_SUITE_P(
    MessageQueue, MessageQueueCreateFailure,
    testing::Values(
        Create_Failure{"NoSlots", 0, 4, 500, "Create_Message_Queue - ERROR qData <= 0\n"},
        Create_Failure{"EmptySlots", 4, 0, 500, "Create_Message_Queue - ERROR qData <= 0\n"},
        Create_Failure{"NegativeLength", -3, 4, 500, "Create_Message_Queue - ERROR qData <= 0\n"},
        Create_Failure{"NoSemaphoreLeft", 4, 4, 0,
                       "Create_Message_Queue - ERROR count semaphore - 5\n"},
        Create_Failure{"OneSemaphoreLeft", 4, 4, 1,
                       "Create_Message_Queue - ERROR access semaphore - 5\n"}),
    [](const testing::TestParamInfo<Create_Failure>& p) { return std::string(p.param.name); });

// Many senders, one receiver: every accepted message comes out once, each sender's in order.
TEST(MessageQueue, ConcurrentSendersOneReceiver) {
    // Nine slots against 2000 messages, so the senders meet a full queue and the ring wraps many
    // times.
    auto q = make(9, 4);
    constexpr int kSenders = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        // The sender number is captured by value, because the loop changes s while the threads
        // run.
        senders.emplace_back([q, s] {
            for (int i = 0; i < kEach; ++i) {
                // A full queue refuses; retry, bounded so a fault cannot hang the test.
                int tries = 0;
                // The value carries both sender and position: message 37 of sender 2 is 200037.
                // This stays unambiguous only while kEach is below 100000.
                while (send(q, s * 100000 + i) != Send_Message_Queue_OK && ++tries < 1000000) {
                    std::this_thread::yield();
                }
            }
        });
    }
    // Starts at -1 so that the first message expected from each sender is number 0.
    std::array<int, kSenders> last{};
    last.fill(-1);
    for (int n = 0; n < kSenders * kEach; ++n) {
        const int v = receive(q);
        const int s = v / 100000;
        ASSERT_GE(s, 0);
        ASSERT_LT(s, kSenders);
        // Requires the direct successor, so a lost, repeated or overtaken message of one sender
        // fails here. The order between different senders is left open.
        EXPECT_EQ(v % 100000, last[static_cast<std::size_t>(s)] + 1);
        last[static_cast<std::size_t>(s)] = v % 100000;
    }
    // Joined only after the receiving: a sender facing a full queue gets on only when slots are
    // freed.
    for (auto& t : senders) {
        t.join();
    }
    // With exactly as many receives as sends, anything left over would be a message queued twice.
    EXPECT_EQ(Get_Queue_Size(q), 0);
}
