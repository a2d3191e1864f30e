// Fragmentation: one complete ELI message becomes one or more datagrams, each with the
// 4-byte transport header (platform id | part, channel id, 16-bit big-endian counter).
#pragma once

inline constexpr unsigned int PAYLOAD_SIZE = 65503;
inline constexpr unsigned int FRAGMENT_SIZE = 65507;
inline constexpr unsigned int TRANSPORT_HEADER_SIZE = 4;

// The send side cuts a message into at most this many fragments, which bounds the largest
// message sent and accepted for reassembly.
inline constexpr unsigned int ELI_MAX_FRAGMENTS_PER_MESSAGE = 5;
inline constexpr unsigned int ELI_MAX_MESSAGE_SIZE = ELI_MAX_FRAGMENTS_PER_MESSAGE * PAYLOAD_SIZE;

// The receive and send buffer that every socket carrying fragments asks for (an int option).
inline constexpr int SOCKET_BUFFER_SIZE = 402042;

// Message parts, byte 0 masked with 0x30.
inline constexpr unsigned char FRAGMENT_PART_MASK = 0x30;
inline constexpr unsigned char FRAGMENT_PLATFORM_ID_MASK = 0x0F;
inline constexpr unsigned char FRAGMENT_BEGIN = 0x00;
inline constexpr unsigned char FRAGMENT_MIDDLE = 0x10;
inline constexpr unsigned char FRAGMENT_END = 0x20;
inline constexpr unsigned char FRAGMENT_BEGIN_END = 0x30;

struct fragmentObj_t {
    unsigned char* fragment;      // heap block of exactly sizeOfFragment bytes, header first
    unsigned int sizeOfFragment;  // header included
};

// One fragment described without copying: its transport header, and the piece of the message
// that follows it on the wire (a pointer into the message).
struct fragmentView_t {
    unsigned char header[TRANSPORT_HEADER_SIZE];
    const unsigned char* piece;
    unsigned int pieceSize;
};

//! \brief Number of fragments that `fragment` makes of a message of `size` bytes.
unsigned int fragment_count(unsigned int size);

//! \brief Cuts `message` into fragments written to `fragmentObjs` (room for
//! fragment_count(size) entries); returns their number.  Ends the process with status 1
//! when the heap is exhausted.
unsigned int fragment(unsigned char plid, unsigned char chanid, unsigned short* counter,
                      unsigned char* message, unsigned int size, fragmentObj_t* fragmentObjs);

//! \brief The fragments of `message` as `fragment` makes them, headers and counter values
//! included, but as views into the message (room for fragment_count(size) entries); returns
//! their number.  A sender that gathers header and piece into one datagram needs no copy.
unsigned int fragment_views(unsigned char plid, unsigned char chanid, unsigned short* counter,
                            const unsigned char* message, unsigned int size, fragmentView_t* views);

//! \brief Advances a fragment counter, wrapping from 0xFFFF to 0.
void increment_counter(unsigned short* counter);
