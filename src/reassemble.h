// Reassembly: puts the fragments of each sender (platform id, channel id) together into
// whole ELI messages, in a process-wide table of 16 x 256 slots.
#pragma once

#include <chrono>
#include <cstdint>

#include "fragment.h"

// Largest message accepted: what the send side can cut into its at most
// ELI_MAX_FRAGMENTS_PER_MESSAGE fragments.  A BEGIN announcing more is refused, so a hostile
// payloadSize cannot make a huge buffer.
inline constexpr unsigned int REASSEMBLY_MAX_MESSAGE_SIZE = ELI_MAX_MESSAGE_SIZE;

// An unfinished message older than this is freed when its slot or any BEGIN comes next:
// the fragments of a real message follow each other within microseconds.
inline constexpr std::chrono::milliseconds REASSEMBLY_MAX_AGE{1000};
// What the buffers of unfinished messages may hold together in the room that every receive
// channel shares: room for a dozen of the largest (ELI_MAX_MESSAGE_SIZE), where the
// deployment's two peers need two at most.  A BEGIN beyond it is dropped.
inline constexpr std::uint64_t REASSEMBLY_BUDGET = 4 * 1024 * 1024;
// Receive channels 0 .. REASSEMBLY_CHANNELS - 1 (reassemble_on) have, besides the shared room,
// room for one of the largest messages of their own, which no other channel can take: a flood
// of BEGINs on one channel cannot keep another channel's messages from being reassembled.
// All unfinished messages together hold at most REASSEMBLY_TOTAL bytes.  A peer gives each
// client port of the deployment table a channel (a PD uses two): room for 32 clients.
inline constexpr unsigned int REASSEMBLY_CHANNELS = 32;
inline constexpr std::uint64_t REASSEMBLY_CHANNEL_ROOM = REASSEMBLY_MAX_MESSAGE_SIZE;
inline constexpr std::uint64_t REASSEMBLY_TOTAL =
    REASSEMBLY_BUDGET + REASSEMBLY_CHANNELS * REASSEMBLY_CHANNEL_ROOM;

struct ELI_payload {
    unsigned char* message;           // buffer being assembled; null when the slot is empty
    unsigned int currentMessageSize;  // bytes assembled so far
    unsigned int expectedELISize;     // 20 + payloadSize, fixed by the BEGIN fragment
};

//! \brief Takes one received datagram, of no receive channel of its own (the shared room
//! only).  Sets *assembled_message / *assembled_message_size
//! to a complete heap-allocated message (now the caller's) or to null / 0.
void reassemble(unsigned char* fragment, unsigned int rxMessageSize,
                unsigned char** assembled_message, unsigned int* assembled_message_size);

//! \brief reassemble() for a datagram received on `receiveChannel` (below
//! REASSEMBLY_CHANNELS: a receive thread's channel, or a peer's client port), whose
//! unfinished messages have their own room besides the shared one.  A BEGIN's bytes count
//! against the channel it came on.
void reassemble_on(unsigned int receiveChannel, unsigned char* fragment, unsigned int rxMessageSize,
                   unsigned char** assembled_message, unsigned int* assembled_message_size);

//! \brief Empties every slot, releasing the partial messages (for tests and restarts).
void reassemble_reset(void);

//! \brief The bytes held by unfinished messages now.
std::uint64_t reassemble_held_bytes(void);

//! \brief The clock that ages unfinished messages: a test's own, or null for the steady clock.
using ReassembleClock = std::chrono::steady_clock::time_point (*)();
void reassemble_set_clock(ReassembleClock now);
