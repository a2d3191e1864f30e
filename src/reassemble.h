// Reassembly: puts the fragments of each sender (platform id, channel id) together into
// whole ELI messages, in a process-wide table of 16 x 256 slots.
#pragma once

struct ELI_payload {
    unsigned char* message;           // buffer being assembled; null when the slot is empty
    unsigned int currentMessageSize;  // bytes assembled so far
    unsigned int expectedELISize;     // 20 + payloadSize, fixed by the BEGIN fragment
};

//! \brief Takes one received datagram.  Sets *assembled_message / *assembled_message_size
//! to a complete heap-allocated message (now the caller's) or to null / 0.
void reassemble(unsigned char* fragment, unsigned int rxMessageSize, unsigned char** assembled_message,
                unsigned int* assembled_message_size);
