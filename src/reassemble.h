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
// What the buffers of unfinished messages may hold together: room for a dozen of the largest
// (ELI_MAX_MESSAGE_SIZE), where the deployment's two peers need two at most.  A BEGIN beyond it is
// dropped.
inline constexpr std::uint64_t REASSEMBLY_BUDGET = 4 * 1024 * 1024;

struct ELI_payload {
    unsigned char* message;           // buffer being assembled; null when the slot is empty
    unsigned int currentMessageSize;  // bytes assembled so far
    unsigned int expectedELISize;     // 20 + payloadSize, fixed by the BEGIN fragment
};

//! \brief Takes one received datagram.  Sets *assembled_message / *assembled_message_size
//! to a complete heap-allocated message (now the caller's) or to null / 0.
void reassemble(unsigned char* fragment, unsigned int rxMessageSize,
                unsigned char** assembled_message, unsigned int* assembled_message_size);

//! \brief Empties every slot, releasing the partial messages (for tests and restarts).
void reassemble_reset(void);

//! \brief The bytes held by unfinished messages now.
std::uint64_t reassemble_held_bytes(void);

//! \brief The clock that ages unfinished messages: a test's own, or null for the steady clock.
using ReassembleClock = std::chrono::steady_clock::time_point (*)();
void reassemble_set_clock(ReassembleClock now);
