// Reassembly: puts the fragments of each sender (platform id, channel id) together into
// whole ELI messages, in a process-wide table of 16 x 256 slots.
#pragma once

#include "fragment.h"

// Largest message accepted: what the send side can cut into its at most 5 fragments.  A BEGIN
// announcing more is refused, so a hostile payloadSize cannot make a huge buffer.
inline constexpr unsigned int REASSEMBLY_MAX_MESSAGE_SIZE = 5 * PAYLOAD_SIZE;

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
