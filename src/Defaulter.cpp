// Default values of the ECOA types.  The signed defaults stop one short of the most negative
// value (0x81, 0x8001, ...) and the floating defaults are the most negative finite values.
#include "Defaulter.h"

#include <bit>
#include <cstring>

// Gives each basic type, time record and counted text a fixed starting value, written through the
// caller's pointer. Each function overwrites the whole value and reads nothing of what was there,
// so uninitialised storage may be passed, but the pointer must be valid. The functions keep no
// state and can be called in any order.
void default_ECOA__boolean8(ECOA__boolean8* ptr) {
    *ptr = 0;
}
// The cast keeps the bit pattern 0x81, which reads as -127 where char is signed.
void default_ECOA__int8(ECOA__int8* ptr) {
    *ptr = static_cast<ECOA__int8>(0x81);
}
void default_ECOA__char8(ECOA__char8* ptr) {
    *ptr = 0;
}
void default_ECOA__byte(ECOA__byte* ptr) {
    *ptr = 0;
}
void default_ECOA__int16(ECOA__int16* ptr) {
    *ptr = -32767;
}
// This is -(2^31 - 1), one above the type's minimum of -2147483648.
void default_ECOA__int32(ECOA__int32* ptr) {
    *ptr = -2147483647;
}
void default_ECOA__int64(ECOA__int64* ptr) {
    *ptr = -9223372036854775807LL;
}
void default_ECOA__uint8(ECOA__uint8* ptr) {
    *ptr = 0;
}
void default_ECOA__uint16(ECOA__uint16* ptr) {
    *ptr = 0;
}
void default_ECOA__uint32(ECOA__uint32* ptr) {
    *ptr = 0;
}
void default_ECOA__uint64(ECOA__uint64* ptr) {
    *ptr = 0;
}

// The pattern has the sign bit set, exponent 0xFE and a full mantissa, about -3.4028235e38. The
// next pattern, 0xFF800000, would be minus infinity.
void default_ECOA__float32(ECOA__float32* ptr) {
    *ptr = std::bit_cast<ECOA__float32>(static_cast<std::uint32_t>(0xFF7FFFFFu));
}

// Same construction in 64 bits, about -1.797693e308; 0xFFF0000000000000 would be minus infinity.
void default_ECOA__double64(ECOA__double64* ptr) {
    *ptr = std::bit_cast<ECOA__double64>(static_cast<std::uint64_t>(0xFFEFFFFFFFFFFFFFull));
}

// The named types are typedefs of ECOA__uint32, so its pointer and its default of 0 serve them
// unchanged.
void default_ECOA__return_status(ECOA__return_status* ptr) {
    default_ECOA__uint32(ptr);
}
void default_ECOA__error_id(ECOA__error_id* ptr) {
    default_ECOA__uint32(ptr);
}
void default_ECOA__asset_id(ECOA__asset_id* ptr) {
    default_ECOA__uint32(ptr);
}
void default_ECOA__asset_type(ECOA__asset_type* ptr) {
    default_ECOA__uint32(ptr);
}
void default_ECOA__error_type(ECOA__error_type* ptr) {
    default_ECOA__uint32(ptr);
}
void default_ECOA__recovery_action_type(ECOA__recovery_action_type* ptr) {
    default_ECOA__uint32(ptr);
}
void default_ECOA__seek_whence_type(ECOA__seek_whence_type* ptr) {
    default_ECOA__uint32(ptr);
}

void default_ECOA__hr_time(ECOA__hr_time* ptr) {
    ptr->seconds = 0;
    ptr->nanoseconds = 0;
}

void default_ECOA__global_time(ECOA__global_time* ptr) {
    ptr->seconds = 0;
    ptr->nanoseconds = 0;
}

void default_ECOA__duration(ECOA__duration* ptr) {
    ptr->seconds = 0;
    ptr->nanoseconds = 0;
}

// A count of 0 already makes the text empty; clearing data as well leaves no old characters behind
// it. sizeof gives the full 256 bytes because data is an array member, not a pointer.
void default_ECOA__log(ECOA__log* ptr) {
    ptr->current_size = 0;
    std::memset(ptr->data, 0, sizeof ptr->data);
}

void default_ECOA__pinfo_filename(ECOA__pinfo_filename* ptr) {
    ptr->current_size = 0;
    std::memset(ptr->data, 0, sizeof ptr->data);
}

// Clears all 65536 characters on each call, so this costs far more than the other defaults.
void default_sql__string(sql__string* ptr) {
    ptr->current_size = 0;
    std::memset(ptr->data, 0, sizeof ptr->data);
}
