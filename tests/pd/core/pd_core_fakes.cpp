// Recording fakes for the PD core unit tests (single-threaded: nothing here is started).
#include "pd_core_fakes.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <utility>

#include "Client2/Client2_Manager.h"
#include "Client2/service/req/Client2_svc_Pluck_Controller.h"
#include "ECOA_time_utils.h"
#include "ecoa_log_sink.h"
#include "pdBravo_Timer_Event_Handler.h"
#include "pdBravo_Timer_Event_Manager.h"
#include "pdBravo_ecoaLog.h"

namespace fake {
namespace {
// One log for calls, log lines and sends, in the order they happen, so a test can check order
// across the three kinds; lines() and sent() filter it.
std::vector<Event> g_events;
std::vector<ThreadCreation> g_threads;
std::vector<Response> g_responses;
bool g_lengthsMatched = true;
ECOA__hr_time g_clock{0, 0};
std::function<void()> g_clockHook;
// The forced statuses below are not one-shot: each holds for every later call of its fake until it
// is forced again or reset() restores the OK value.
SMNB_Status_Type g_send = Non_Blocking_Message_Sent_OK;
Create_Semaphore_Status_Type g_create = Create_Semaphore_OK;
Wait_For_Semaphore_Status_Type g_wait = Wait_For_Semaphore_OK;
Post_Semaphore_Status_Type g_post = Post_Semaphore_OK;
Sleep_Status_Type g_sleep = Sleep_Call_OK;
int g_nextSemaphore = 0;

void call(const std::string& text) {
    g_events.push_back({Event::Call, 0, text, {}});
}

// The length passed must exclude the terminator: "ab\n" needs 3. One mismatch keeps the flag false
// until reset(), whatever follows. The text is stored up to its terminator, not up to the given
// length.
void line(const char* text, int length) {
    g_lengthsMatched = g_lengthsMatched && length == static_cast<int>(std::strlen(text));
    g_events.push_back({Event::Line, 0, text, {}});
}
}  // namespace

// The clock value and the next semaphore ID are not touched: time stays where set_clock() last put
// it, and semaphore IDs go on rising.
void reset() {
    g_events.clear();
    g_threads.clear();
    g_responses.clear();
    g_clockHook = nullptr;
    g_lengthsMatched = true;
    g_send = Non_Blocking_Message_Sent_OK;
    g_create = Create_Semaphore_OK;
    g_wait = Wait_For_Semaphore_OK;
    g_post = Post_Semaphore_OK;
    g_sleep = Sleep_Call_OK;
}

// Refers to the live log, so later fake calls extend what the caller sees and reset() empties it;
// lines() and sent() return copies instead.
const std::vector<Event>& events() {
    return g_events;
}

std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& e : g_events) {
        if (e.kind == Event::Line) {
            out.push_back(e.text);
        }
    }
    return out;
}

std::vector<Bytes> sent(int vc) {
    std::vector<Bytes> out;
    for (const auto& e : g_events) {
        if (e.kind == Event::Send && e.vc == vc) {
            out.push_back(e.bytes);
        }
    }
    return out;
}

const std::vector<ThreadCreation>& threads() {
    return g_threads;
}
const std::vector<Response>& responses() {
    return g_responses;
}
bool lengths_matched() {
    return g_lengthsMatched;
}

void set_clock(ECOA__uint32 seconds, ECOA__uint32 nanoseconds) {
    g_clock = {seconds, nanoseconds};
}
// The hook runs once, inside the next clock read and before the time is handed out, so a
// set_clock() in it already shows in that same read.
void on_next_clock_read(std::function<void()> hook) {
    g_clockHook = std::move(hook);
}
void force_send(SMNB_Status_Type status) {
    g_send = status;
}
void force_create_semaphore(Create_Semaphore_Status_Type status) {
    g_create = status;
}
void force_wait(Wait_For_Semaphore_Status_Type status) {
    g_wait = status;
}
void force_post(Post_Semaphore_Status_Type status) {
    g_post = status;
}
void force_sleep(Sleep_Status_Type status) {
    g_sleep = status;
}

}  // namespace fake

using fake::call;

// Logging.
void logContainerLevelMessage(char* logMessage, int messageLen, logLevel_t) {
    fake::line(logMessage, messageLen);
}
void logGenericContainerLevelMessage(char* logMessage, int messageLen, logLevel_t) {
    fake::line(logMessage, messageLen);
}
void logLimitLinesOfThisThread(void) {}

// Clock.
void ECOA_get_relative_local_time(ECOA__hr_time* relative_local_time) {
    if (fake::g_clockHook) {
        // Taken out first: the hook may read the clock itself.
        std::function<void()> hook = std::move(fake::g_clockHook);
        // A moved-from std::function has an unspecified state, so it is cleared explicitly;
        // otherwise a nested read could still find a hook to call.
        fake::g_clockHook = nullptr;
        hook();
    }
    *relative_local_time = fake::g_clock;
}

// APOS.
int Scale_ThreadPriority(std::uint8_t Thread_Priority, int Sched_Policy) {
    // Maps 0 to the policy's lowest priority and 255 to its highest, multiplying before the
    // truncating division. With a range of 1 to 99, 128 gives 1 + 12544 / 255 = 50.
    const int min = sched_get_priority_min(Sched_Policy);
    const int max = sched_get_priority_max(Sched_Policy);
    return min + ((max - min) * Thread_Priority) / 255;
}

// Acts on the real calling thread; the result is pthread's error number, 0 on success, and nonzero
// where the process may not use SCHED_FIFO.
int Raise_Own_Priority(std::uint8_t Thread_Priority) {
    sched_param param{};
    param.sched_priority = Scale_ThreadPriority(Thread_Priority, SCHED_FIFO);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

// The receive thread's entry names its thread; no thread of the test process is renamed.
void Set_Own_Thread_Name(const char*) {}

void Create_Thread(Thread_Attr_Type* Thread_Attr, Thread_Entry_Point_Type Entry_Point,
                   void* Argument, int* Thread_ID, Create_Thread_Status_Type* Status) {
    *Thread_ID = static_cast<int>(fake::g_threads.size());
    // The entry point is only stored, never run. The thread ID was taken from the size before this
    // push, so it is the index of this record in threads().
    fake::g_threads.push_back(
        {Entry_Point, Argument, Thread_Attr->Sched_Priority, Thread_Attr->Stack_Size});
    call("Create_Thread");
    *Status = Create_Thread_Call_OK;
}

// Returns at once; the requested time survives only in the event text, as in "Sleep 1 500" for 1 s
// and 500 ns.
void Sleep(Timeout_Type* Timeout, Sleep_Status_Type* Status) {
    call("Sleep " + std::to_string(Timeout->Seconds) + " " + std::to_string(Timeout->Nanoseconds));
    *Status = fake::g_sleep;
}

// An ID is handed out and used up even when a failure status is forced.
void Create_Semaphore(int, int, Queuing_Discipline_Type, int* Semaphore_ID,
                      Create_Semaphore_Status_Type* Status) {
    *Semaphore_ID = fake::g_nextSemaphore++;
    call("Create_Semaphore");
    *Status = fake::g_create;
}
// Neither blocks nor counts posts, and leaves no event: the outcome is whatever force_wait() last
// set.
void Wait_For_Semaphore(int, Time_Type*, Wait_For_Semaphore_Status_Type* Status) {
    *Status = fake::g_wait;
}
void Post_Semaphore(int, Post_Semaphore_Status_Type* Status) {
    *Status = fake::g_post;
}

void Send_Message_Non_Blocking(int VC_ID, void* Msg_Buffer, int Msg_Length,
                               SMNB_Status_Type* Status) {
    const auto* p = static_cast<const unsigned char*>(Msg_Buffer);
    // The bytes are copied, so the caller may reuse its buffer, and the send is recorded even when
    // the forced status reports a failure.
    fake::g_events.push_back({fake::Event::Send, VC_ID, {}, fake::Bytes(p, p + Msg_Length)});
    *Status = fake::g_send;
}

void Send_Message_Non_Blocking_Parts(int VC_ID, const void* Head, int Head_Length, const void* Body,
                                     int Body_Length, SMNB_Status_Type* Status) {
    const auto* h = static_cast<const unsigned char*>(Head);
    const auto* b = static_cast<const unsigned char*>(Body);
    // Head and body are joined into one event, so sent() shows a single datagram: 4 and 10 bytes
    // give one entry of 14.
    fake::Bytes datagram(h, h + Head_Length);
    datagram.insert(datagram.end(), b, b + Body_Length);
    fake::g_events.push_back({fake::Event::Send, VC_ID, {}, datagram});
    *Status = fake::g_send;
}

void Receive_Message(int, void*, int, Time_Type, int* Msg_Length, RM_Status_Type* Status) {
    *Msg_Length = 0;
    *Status = Receive_Blocking_Comms_Failure;  // no receive thread runs in these tests
}

// Component and timer event management.
void Client2_Manager__Initialise(void) {
    call("Client2_Manager__Initialise");
}
void Client2_Manager__Start(void) {
    call("Client2_Manager__Start");
}
void pdBravo_Timer_Event_Manager__Initialise(void) {
    call("pdBravo_Timer_Event_Manager__Initialise");
}
void* pdBravo_Timer_Event_Handler__Event_Handler(void*) {
    return nullptr;
}

void Client2_svc_Pluck_Pluck__response_received(ECOA__uint32 uid,
                                                ECOA__return_status responseStatus,
                                                ECOA__uint32 seqNum, const sql__string* data) {
    // Copies exactly current_size bytes, so embedded zeros are kept and the caller may free its
    // data afterwards; data must not be null.
    fake::g_responses.push_back(
        {uid, responseStatus, seqNum, std::string(data->data, data->current_size)});
}
