// Reading the big-endian wire form of the ECOA types, whatever the host's byte order.  The
// counted texts come from the network, so neither reader ever writes past their `data`.
#include "ELI_ECOA__deserialiser.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

namespace {

// Turns wire bytes into ECOA values, moving the caller's read pointer past what was consumed so
// that successive calls read successive fields. Multi-byte numbers go through get_big_endian and
// single bytes through get_byte; the named types, time records and text counts build on the 32-bit
// reader. Only the checked text readers know how many bytes remain. For all the others the caller
// must make sure beforehand that the bytes are there. Fields must be read in the order in which
// they were written.
constexpr std::size_t COUNT_SIZE = sizeof(ECOA__uint32);

// Reads sizeof(U) bytes, so the type argument alone decides how far the pointer moves. Reading
// byte by byte also means that the buffer needs no alignment.
template <typename U>
U get_big_endian(unsigned char** bufferptr) {
    // With an unsigned U, bits shifted out at the top are simply dropped and no sign is involved;
    // signed readers cast the finished value.
    static_assert(std::is_unsigned_v<U>);
    const unsigned char* p = *bufferptr;
    U value = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) {
        // For a 16-bit U and the bytes 0x12 0x34, value goes from 0 to 0x12 to 0x1234. The cast is
        // needed because the shift promotes small types to int.
        value = static_cast<U>((value << 8) | p[i]);
    }
    *bufferptr += sizeof(U);
    return value;
}

// Single bytes have no byte order, so they bypass the loop above; the pointer still advances by
// one.
unsigned char get_byte(unsigned char** bufferptr) {
    const unsigned char value = **bufferptr;
    *bufferptr += 1;
    return value;
}

}  // namespace

// The byte is stored as it came: a value other than 0 or 1 is not normalised to ECOA__TRUE.
void deserialise_ECOA__boolean8(unsigned char** bufferptr, ECOA__boolean8* data) {
    *data = get_byte(bufferptr);
}
void deserialise_ECOA__int8(unsigned char** bufferptr, ECOA__int8* data) {
    *data = static_cast<ECOA__int8>(get_byte(bufferptr));
}
void deserialise_ECOA__char8(unsigned char** bufferptr, ECOA__char8* data) {
    *data = static_cast<ECOA__char8>(get_byte(bufferptr));
}
void deserialise_ECOA__byte(unsigned char** bufferptr, ECOA__byte* data) {
    *data = get_byte(bufferptr);
}
void deserialise_ECOA__uint8(unsigned char** bufferptr, ECOA__uint8* data) {
    *data = get_byte(bufferptr);
}

// The casts from unsigned to signed are modular (two's complement) since C++20.
void deserialise_ECOA__int16(unsigned char** bufferptr, ECOA__int16* data) {
    *data = static_cast<ECOA__int16>(get_big_endian<std::uint16_t>(bufferptr));
}
void deserialise_ECOA__uint16(unsigned char** bufferptr, ECOA__uint16* data) {
    *data = get_big_endian<std::uint16_t>(bufferptr);
}
void deserialise_ECOA__int32(unsigned char** bufferptr, ECOA__int32* data) {
    *data = static_cast<ECOA__int32>(get_big_endian<std::uint32_t>(bufferptr));
}
void deserialise_ECOA__uint32(unsigned char** bufferptr, ECOA__uint32* data) {
    *data = get_big_endian<std::uint32_t>(bufferptr);
}
void deserialise_ECOA__int64(unsigned char** bufferptr, ECOA__int64* data) {
    *data = static_cast<ECOA__int64>(get_big_endian<std::uint64_t>(bufferptr));
}
void deserialise_ECOA__uint64(unsigned char** bufferptr, ECOA__uint64* data) {
    *data = get_big_endian<std::uint64_t>(bufferptr);
}

// The integer is assembled first and its bits are then reinterpreted, not converted: 0x3F800000
// becomes 1.0f. A numeric cast would give 1065353216.0f instead.
void deserialise_ECOA__float32(unsigned char** bufferptr, ECOA__float32* data) {
    *data = std::bit_cast<ECOA__float32>(get_big_endian<std::uint32_t>(bufferptr));
}
void deserialise_ECOA__double64(unsigned char** bufferptr, ECOA__double64* data) {
    *data = std::bit_cast<ECOA__double64>(get_big_endian<std::uint64_t>(bufferptr));
}

// This and the following named types are typedefs of ECOA__uint32, so each takes 4 bytes. The
// value is not checked against the known constants.
void deserialise_ECOA__return_status(unsigned char** bufferptr, ECOA__return_status* data) {
    deserialise_ECOA__uint32(bufferptr, data);
}
void deserialise_ECOA__error_id(unsigned char** bufferptr, ECOA__error_id* data) {
    deserialise_ECOA__uint32(bufferptr, data);
}
void deserialise_ECOA__asset_id(unsigned char** bufferptr, ECOA__asset_id* data) {
    deserialise_ECOA__uint32(bufferptr, data);
}
void deserialise_ECOA__asset_type(unsigned char** bufferptr, ECOA__asset_type* data) {
    deserialise_ECOA__uint32(bufferptr, data);
}
void deserialise_ECOA__error_type(unsigned char** bufferptr, ECOA__error_type* data) {
    deserialise_ECOA__uint32(bufferptr, data);
}
void deserialise_ECOA__recovery_action_type(unsigned char** bufferptr,
                                            ECOA__recovery_action_type* data) {
    deserialise_ECOA__uint32(bufferptr, data);
}
void deserialise_ECOA__seek_whence_type(unsigned char** bufferptr, ECOA__seek_whence_type* data) {
    deserialise_ECOA__uint32(bufferptr, data);
}

// Takes 8 bytes, seconds first, matching serialise_ECOA__hr_time. Swapping the two calls would
// swap the fields without any error. The range of nanoseconds is not checked.
void deserialise_ECOA__hr_time(unsigned char** bufferptr, ECOA__hr_time* data) {
    deserialise_ECOA__uint32(bufferptr, &data->seconds);
    deserialise_ECOA__uint32(bufferptr, &data->nanoseconds);
}
void deserialise_ECOA__global_time(unsigned char** bufferptr, ECOA__global_time* data) {
    deserialise_ECOA__uint32(bufferptr, &data->seconds);
    deserialise_ECOA__uint32(bufferptr, &data->nanoseconds);
}
void deserialise_ECOA__duration(unsigned char** bufferptr, ECOA__duration* data) {
    deserialise_ECOA__uint32(bufferptr, &data->seconds);
    deserialise_ECOA__uint32(bufferptr, &data->nanoseconds);
}

// The caller must guarantee that the count and the characters to be copied are readable, since no
// length is passed in. With a count of 300 and a capacity of 256, current_size becomes 256 and the
// pointer advances by 260 bytes in all.
void deserialise_counted_text(unsigned char** bufferptr, ECOA__uint32* current_size,
                              ECOA__char8* data, ECOA__uint32 capacity) {
    ECOA__uint32 count = 0;
    deserialise_ECOA__uint32(bufferptr, &count);
    // The count came from the network: never copy more than the record holds.  Characters
    // beyond the count keep what they held.
    const ECOA__uint32 size = std::min(count, capacity);
    *current_size = size;
    std::memcpy(data, *bufferptr, size);
    *bufferptr += size;
}

// Decides everything before it writes anything, so a refusal has no effect on the caller's pointer
// or record. Unlike the unchecked reader, it refuses a count that is too large instead of clamping
// it.
bool deserialise_checked_counted_text(unsigned char** bufferptr, std::size_t remaining,
                                      ECOA__uint32* current_size, ECOA__char8* data,
                                      ECOA__uint32 capacity) {
    // Must come before the subtraction below: with remaining at 3, the unsigned remaining -
    // COUNT_SIZE would wrap to a huge number and let any count through.
    if (remaining < COUNT_SIZE) {
        return false;
    }
    // Reads the count through a copy of the pointer, so that *bufferptr stays put if the count is
    // refused.
    unsigned char* p = *bufferptr;
    ECOA__uint32 count = 0;
    deserialise_ECOA__uint32(&p, &count);
    // With 10 bytes remaining, a count of 6 passes and 7 is refused. Subtracting on this side
    // avoids a sum of count and COUNT_SIZE that could overflow.
    if (count > capacity || count > remaining - COUNT_SIZE) {
        return false;
    }
    *current_size = count;
    // A count of 0 copies nothing and still succeeds, moving the pointer past the 4-byte count.
    std::memcpy(data, p, count);
    *bufferptr = p + count;
    return true;
}

// Passes the record's own array size as capacity; the two must stay in step, or the clamp no
// longer protects data.
void deserialise_ECOA__log(unsigned char** bufferptr, ECOA__log* data) {
    deserialise_counted_text(bufferptr, &data->current_size, data->data, ECOA__log_MAXSIZE);
}
void deserialise_ECOA__pinfo_filename(unsigned char** bufferptr, ECOA__pinfo_filename* data) {
    deserialise_counted_text(bufferptr, &data->current_size, data->data,
                             ECOA__pinfo_filename_MAXSIZE);
}

// The result must be looked at before data is used, because after false the record still holds its
// earlier content.
bool deserialise_checked_ECOA__log(unsigned char** bufferptr, std::size_t remaining,
                                   ECOA__log* data) {
    return deserialise_checked_counted_text(bufferptr, remaining, &data->current_size, data->data,
                                            ECOA__log_MAXSIZE);
}
bool deserialise_checked_ECOA__pinfo_filename(unsigned char** bufferptr, std::size_t remaining,
                                              ECOA__pinfo_filename* data) {
    return deserialise_checked_counted_text(bufferptr, remaining, &data->current_size, data->data,
                                            ECOA__pinfo_filename_MAXSIZE);
}
