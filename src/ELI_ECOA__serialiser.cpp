// Big-endian wire form of the ECOA types, whatever the host's byte order.
#include "ELI_ECOA__serialiser.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

namespace {

// Most significant byte first, by shifts, so the host's byte order never matters.
template <typename U>
void put_big_endian(U value, unsigned char** bufferptr) {
    // An unsigned value shifts right with zeros coming in, and a signed argument is rejected here,
    // so callers cast to the unsigned type of the same width first.
    static_assert(std::is_unsigned_v<U>);
    unsigned char* p = *bufferptr;
    for (std::size_t i = 0; i < sizeof(U); ++i) {
        // For the 32-bit value 0x12345678 the shifts are 24, 16, 8 and 0, giving the bytes 0x12,
        // 0x34, 0x56, 0x78. The cast keeps only the low 8 bits of each shifted value.
        p[i] = static_cast<unsigned char>(value >> (8 * (sizeof(U) - 1 - i)));
    }
    *bufferptr = p + sizeof(U);
}

// Counterpart of put_big_endian for one-byte types, which have no byte order; it advances the
// pointer by one.
void put_byte(unsigned char value, unsigned char** bufferptr) {
    **bufferptr = value;
    *bufferptr += 1;
}

}  // namespace

// Writes the byte unchanged, so a value other than 0 or 1 reaches the wire as it is.
void serialise_ECOA__boolean8(ECOA__boolean8 data, unsigned char** bufferptr) {
    put_byte(data, bufferptr);
}
// The cast keeps the bit pattern whether char is signed or not: -127 is sent as 0x81.
void serialise_ECOA__int8(ECOA__int8 data, unsigned char** bufferptr) {
    put_byte(static_cast<unsigned char>(data), bufferptr);
}
void serialise_ECOA__char8(ECOA__char8 data, unsigned char** bufferptr) {
    put_byte(static_cast<unsigned char>(data), bufferptr);
}
void serialise_ECOA__byte(ECOA__byte data, unsigned char** bufferptr) {
    put_byte(data, bufferptr);
}
void serialise_ECOA__uint8(ECOA__uint8 data, unsigned char** bufferptr) {
    put_byte(data, bufferptr);
}

// The cast to unsigned is modular, so -2 becomes 0xFFFE and is sent as 0xFF 0xFE; the
// deserialiser's cast back restores -2.
void serialise_ECOA__int16(ECOA__int16 data, unsigned char** bufferptr) {
    put_big_endian(static_cast<std::uint16_t>(data), bufferptr);
}
// The template takes its width from the argument's type, here 2 bytes. Passing a wider expression
// would write more bytes and shift all that follows.
void serialise_ECOA__uint16(ECOA__uint16 data, unsigned char** bufferptr) {
    put_big_endian(data, bufferptr);
}
void serialise_ECOA__int32(ECOA__int32 data, unsigned char** bufferptr) {
    put_big_endian(static_cast<std::uint32_t>(data), bufferptr);
}
// The named types, the time records and the count of a counted text all go through this function,
// so a change here alters their wire form too.
void serialise_ECOA__uint32(ECOA__uint32 data, unsigned char** bufferptr) {
    put_big_endian(data, bufferptr);
}
void serialise_ECOA__int64(ECOA__int64 data, unsigned char** bufferptr) {
    put_big_endian(static_cast<std::uint64_t>(data), bufferptr);
}
void serialise_ECOA__uint64(ECOA__uint64 data, unsigned char** bufferptr) {
    put_big_endian(data, bufferptr);
}

// Floating values travel as their IEEE 754 bit pattern.
void serialise_ECOA__float32(ECOA__float32 data, unsigned char** bufferptr) {
    put_big_endian(std::bit_cast<std::uint32_t>(data), bufferptr);
}
// Sends 8 bytes; 1.0 has the pattern 0x3FF0000000000000 and so starts with 0x3F 0xF0.
void serialise_ECOA__double64(ECOA__double64 data, unsigned char** bufferptr) {
    put_big_endian(std::bit_cast<std::uint64_t>(data), bufferptr);
}

// This and the following named types are typedefs of ECOA__uint32 and take 4 bytes each on the
// wire.
void serialise_ECOA__return_status(ECOA__return_status data, unsigned char** bufferptr) {
    serialise_ECOA__uint32(data, bufferptr);
}
void serialise_ECOA__error_id(ECOA__error_id data, unsigned char** bufferptr) {
    serialise_ECOA__uint32(data, bufferptr);
}
void serialise_ECOA__asset_id(ECOA__asset_id data, unsigned char** bufferptr) {
    serialise_ECOA__uint32(data, bufferptr);
}
void serialise_ECOA__asset_type(ECOA__asset_type data, unsigned char** bufferptr) {
    serialise_ECOA__uint32(data, bufferptr);
}
void serialise_ECOA__error_type(ECOA__error_type data, unsigned char** bufferptr) {
    serialise_ECOA__uint32(data, bufferptr);
}
void serialise_ECOA__recovery_action_type(ECOA__recovery_action_type data,
                                          unsigned char** bufferptr) {
    serialise_ECOA__uint32(data, bufferptr);
}
void serialise_ECOA__seek_whence_type(ECOA__seek_whence_type data, unsigned char** bufferptr) {
    serialise_ECOA__uint32(data, bufferptr);
}

// Writes 8 bytes, seconds before nanoseconds; the deserialiser reads them in that order, so both
// sides must change together. Writing field by field keeps the wire form independent of the
// struct's layout in memory.
void serialise_ECOA__hr_time(ECOA__hr_time data, unsigned char** bufferptr) {
    serialise_ECOA__uint32(data.seconds, bufferptr);
    serialise_ECOA__uint32(data.nanoseconds, bufferptr);
}
void serialise_ECOA__global_time(ECOA__global_time data, unsigned char** bufferptr) {
    serialise_ECOA__uint32(data.seconds, bufferptr);
    serialise_ECOA__uint32(data.nanoseconds, bufferptr);
}
void serialise_ECOA__duration(ECOA__duration data, unsigned char** bufferptr) {
    serialise_ECOA__uint32(data.seconds, bufferptr);
    serialise_ECOA__uint32(data.nanoseconds, bufferptr);
}

// Takes 4 + size bytes of the buffer; characters beyond the count are not sent. A current_size of
// 300 with a capacity of 256 yields a count of 256 and 260 bytes in all.
void serialise_counted_text(ECOA__uint32 current_size, const ECOA__char8* data,
                            ECOA__uint32 capacity, unsigned char** bufferptr) {
    // A count beyond the record would read past it: send only what the record holds.
    const ECOA__uint32 size = std::min(current_size, capacity);
    // Sends the clamped size, not current_size, so that the count on the wire matches the number
    // of characters behind it.
    serialise_ECOA__uint32(size, bufferptr);
    std::memcpy(*bufferptr, data, size);
    *bufferptr += size;
}

// The caller needs up to 260 bytes of room: the count and at most 256 characters. The record is
// passed by value, so the caller's copy stays untouched.
void serialise_ECOA__log(ECOA__log data, unsigned char** bufferptr) {
    serialise_counted_text(data.current_size, data.data, ECOA__log_MAXSIZE, bufferptr);
}
void serialise_ECOA__pinfo_filename(ECOA__pinfo_filename data, unsigned char** bufferptr) {
    serialise_counted_text(data.current_size, data.data, ECOA__pinfo_filename_MAXSIZE, bufferptr);
}
