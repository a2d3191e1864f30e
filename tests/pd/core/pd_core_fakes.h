// Recording fakes of everything the PD core and the ELI support call below and beside them
// (APOS calls, clock, logging, component), so their sends, lines and calls can be checked
// in order and their failure branches forced.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ECOA.h"
#include "apos.h"

namespace fake {

using Bytes = std::vector<unsigned char>;

// One thing the code under test did, in order: a logged line, a datagram sent on a channel,
// or a call of a collaborator ("Client2_Manager__Start", "Sleep 0 200000", ...).
struct Event {
    enum Kind { Line, Send, Call } kind;
    int vc;            // Send only
    std::string text;  // Line: the text; Call: the call
    Bytes bytes;       // Send: the datagram
};

struct ThreadCreation {
    Thread_Entry_Point_Type entry;
    void* argument;
    std::uint8_t priority;
    std::uint32_t stackSize;
};

struct Response {
    ECOA__uint32 uid;
    ECOA__return_status status;
    ECOA__uint32 seqNum;
    std::string text;
};

//! \brief Forgets every event and puts every forced status back to OK.
void reset();
const std::vector<Event>& events();
std::vector<std::string> lines();
//! \brief The datagrams sent on `vc`, in order.
std::vector<Bytes> sent(int vc);
const std::vector<ThreadCreation>& threads();
const std::vector<Response>& responses();
//! \brief True when every logged line's length argument matched its text.
bool lengths_matched();

void set_clock(ECOA__uint32 seconds, ECOA__uint32 nanoseconds);
//! \brief Runs `hook` once, inside the next clock read, before the read returns: what
//! another thread might do while the reader is held there.
void on_next_clock_read(std::function<void()> hook);
void force_send(SMNB_Status_Type status);
void force_create_semaphore(Create_Semaphore_Status_Type status);
void force_wait(Wait_For_Semaphore_Status_Type status);
void force_post(Post_Semaphore_Status_Type status);
void force_sleep(Sleep_Status_Type status);

}  // namespace fake
