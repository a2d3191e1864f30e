// Time stamps of the request path, taken from the program's own code in the measurement
// build (APOS_PROBES) and written to a file on exit or on a signal.  In the normal build every
// call below compiles to nothing.
#pragma once

#include <cstdint>

enum Probe_Point_Type : std::uint32_t {
    Probe_Clock_Origin = 0,       // first record; arg: the wall clock at the same moment, ns
    Probe_Ticker_Wake = 1,        // the Ticker is about to raise Tick; arg: its due time, ns
    Probe_Ticker_Release = 2,     // Tick handed to the module instance controller; arg: 0
    Probe_Request_Call = 3,       // the module's synchronous request begins; arg: 0
    Probe_Datagram_Sent = 4,      // a datagram to dbServer left; arg: see probe_datagram_arg
    Probe_Datagram_Received = 5,  // a datagram from dbServer came in; arg: as for sent
    Probe_Answer_Received = 6,    // an answer reached the required-service controller; arg: seq
    Probe_Request_Return = 7,     // the synchronous request returns; arg: its status
    Probe_Timeout_Expiry = 8,     // the signal thread took a timer's expiry; arg: timer row
    Probe_Timeout_Delivery = 9,   // a time-out is handed to the module; arg: sequence number
};

#if defined(APOS_PROBES)
inline constexpr bool APOS_Probes_Enabled = true;
#else
inline constexpr bool APOS_Probes_Enabled = false;
#endif

// Defined only in the measurement build (apos_probes.cpp); the inline operations below call
// them only there.
void APOS_Probe_Record(Probe_Point_Type point, std::int64_t arg);
void APOS_Probes_Setup(void);
bool APOS_Probe_Back_To_Back_Mode(void);
void APOS_Probe_Post_Tick_Done(void);
void APOS_Probe_Await_Tick_Done(void);

//! \brief Stores one time stamp of the monotonic clock with `point` and `arg` in the ring.
inline void APOS_Probe(Probe_Point_Type point, std::int64_t arg = 0) {
    if constexpr (APOS_Probes_Enabled) {
        APOS_Probe_Record(point, arg);
    }
}

//! \brief The arg of a datagram probe: its length, and above bit 32 the ELI domain byte of
//! the message it begins (0xFF for a fragment that does not begin a message).
inline std::int64_t probe_datagram_arg(const void* datagram, int length) {
    const auto* bytes = static_cast<const unsigned char*>(datagram);
    std::int64_t domain = 0xFF;
    if (length >= 8 && (bytes[0] & 0x30u) != 0x10u && (bytes[0] & 0x30u) != 0x20u) {
        domain = bytes[7];
    }
    return (domain << 32) | static_cast<std::uint32_t>(length);
}

//! \brief probe_datagram_arg of a datagram sent in two parts, `head` and `body`.
inline std::int64_t probe_parts_arg(const void* head, int headLength, const void* body,
                                    int bodyLength) {
    // The first 8 bytes of the datagram are all that probe_datagram_arg looks at.
    unsigned char first[8] = {};
    int have = 0;
    for (int i = 0; i < headLength && have < 8; ++i) {
        first[have++] = static_cast<const unsigned char*>(head)[i];
    }
    for (int i = 0; i < bodyLength && have < 8; ++i) {
        first[have++] = static_cast<const unsigned char*>(body)[i];
    }
    const std::int64_t domain = probe_datagram_arg(first, have) >> 32;
    return (domain << 32) | static_cast<std::uint32_t>(headLength + bodyLength);
}

//! \brief Sets up the ring's dump (on exit, SIGTERM, SIGINT, and SIGUSR2 without ending) and
//! the first record.  Called first of all by the binding's initialisation.
inline void APOS_Probes_Initialise(void) {
    if constexpr (APOS_Probes_Enabled) {
        APOS_Probes_Setup();
    }
}

// The back-to-back mode of the measurement build, chosen by PD_BENCH_BACK_TO_BACK=1 in its
// environment: the Ticker raises the next Tick as soon as the module has handled the last
// one, instead of every TICK_PERIOD.  The normal build has no such mode and reads no environment.
inline bool APOS_Probe_Back_To_Back(void) {
    if constexpr (APOS_Probes_Enabled) {
        return APOS_Probe_Back_To_Back_Mode();
    }
    return false;
}

inline void APOS_Probe_Tick_Done(void) {
    if constexpr (APOS_Probes_Enabled) {
        APOS_Probe_Post_Tick_Done();
    }
}

//! \brief Waits until the module has handled the last Tick, or for 100 ms at most.
inline void APOS_Probe_Wait_Tick_Done(void) {
    if constexpr (APOS_Probes_Enabled) {
        APOS_Probe_Await_Tick_Done();
    }
}
