// ECOA basic types, the named 32-bit types, the time records and the counted texts.
// Multi-byte values are in host byte order in memory and big-endian on the wire.
#pragma once

#include <cstdint>

typedef std::uint8_t ECOA__boolean8;
typedef char ECOA__int8;
typedef char ECOA__char8;
typedef std::uint8_t ECOA__byte;
typedef std::int16_t ECOA__int16;
typedef std::int32_t ECOA__int32;
typedef std::int64_t ECOA__int64;
typedef std::uint8_t ECOA__uint8;
typedef std::uint16_t ECOA__uint16;
typedef std::uint32_t ECOA__uint32;
typedef std::uint64_t ECOA__uint64;
typedef float ECOA__float32;
typedef double ECOA__double64;

static_assert(sizeof(ECOA__float32) == 4 && sizeof(ECOA__double64) == 8);

// Named 32-bit types: other names for ECOA__uint32.
typedef ECOA__uint32 ECOA__return_status;
typedef ECOA__uint32 ECOA__error_id;
typedef ECOA__uint32 ECOA__asset_id;
typedef ECOA__uint32 ECOA__asset_type;
typedef ECOA__uint32 ECOA__error_type;
typedef ECOA__uint32 ECOA__recovery_action_type;
typedef ECOA__uint32 ECOA__seek_whence_type;

// The return statuses in use; every producer and reader names them from here.
inline constexpr ECOA__return_status ECOA__STATUS_OK = 0;
// A context file could not be written or read.
inline constexpr ECOA__return_status ECOA__STATUS_CONTEXT_FAILED = 1;
// A request timer was not armed (no APOS timer, or the table is full).
inline constexpr ECOA__return_status ECOA__STATUS_TIMER_NOT_SET_UP = 2;
// No pending request carries that sequence number.
inline constexpr ECOA__return_status ECOA__STATUS_NO_PENDING_REQUEST = 3;
// The timer to delete is not a valid timer.
inline constexpr ECOA__return_status ECOA__STATUS_INVALID_TIMER = 4;
// A request got no response in time.
inline constexpr ECOA__return_status ECOA__STATUS_TIMEOUT = 5;
// A clock read, a file read or a file seek failed.
inline constexpr ECOA__return_status ECOA__STATUS_OPERATION_FAILED = 8;
// An event refused by the module instance controller; a timer still running.
inline constexpr ECOA__return_status ECOA__STATUS_REFUSED = 9;
// A seek outside the file; a timer deletion with an invalid parameter.
inline constexpr ECOA__return_status ECOA__STATUS_INVALID_PARAMETER = 10;

inline constexpr ECOA__boolean8 ECOA__TRUE = 1;
inline constexpr ECOA__boolean8 ECOA__FALSE = 0;

struct ECOA__hr_time {
    ECOA__uint32 seconds;
    ECOA__uint32 nanoseconds;
};

struct ECOA__global_time {
    ECOA__uint32 seconds;
    ECOA__uint32 nanoseconds;
};

struct ECOA__duration {
    ECOA__uint32 seconds;
    ECOA__uint32 nanoseconds;
};

inline constexpr ECOA__uint32 ECOA__log_MAXSIZE = 256;
inline constexpr ECOA__uint32 ECOA__pinfo_filename_MAXSIZE = 256;
inline constexpr ECOA__uint32 sql__string_MAXSIZE = 65536;

// Counted texts: the text is the first current_size characters of data, no terminator.
struct ECOA__log {
    ECOA__uint32 current_size;
    ECOA__char8 data[ECOA__log_MAXSIZE];
};

struct ECOA__pinfo_filename {
    ECOA__uint32 current_size;
    ECOA__char8 data[ECOA__pinfo_filename_MAXSIZE];
};

// The parameter of the Pluck operation: an SQL statement or its result text.
struct sql__string {
    ECOA__uint32 current_size;
    ECOA__char8 data[sql__string_MAXSIZE];
};

static_assert(sizeof(sql__string) == 65540);
