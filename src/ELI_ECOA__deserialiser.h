// deserialise_T for the ECOA types: reads the big-endian wire form at *bufferptr and
// advances it.  The checked readers of the counted texts are for bytes that came from the
// network: they know how many bytes remain and refuse a count that would overrun.
#pragma once

#include <cstddef>

#include "ECOA.h"

void deserialise_ECOA__boolean8(unsigned char** bufferptr, ECOA__boolean8* data);
void deserialise_ECOA__int8(unsigned char** bufferptr, ECOA__int8* data);
void deserialise_ECOA__char8(unsigned char** bufferptr, ECOA__char8* data);
void deserialise_ECOA__byte(unsigned char** bufferptr, ECOA__byte* data);
void deserialise_ECOA__int16(unsigned char** bufferptr, ECOA__int16* data);
void deserialise_ECOA__int32(unsigned char** bufferptr, ECOA__int32* data);
void deserialise_ECOA__int64(unsigned char** bufferptr, ECOA__int64* data);
void deserialise_ECOA__uint8(unsigned char** bufferptr, ECOA__uint8* data);
void deserialise_ECOA__uint16(unsigned char** bufferptr, ECOA__uint16* data);
void deserialise_ECOA__uint32(unsigned char** bufferptr, ECOA__uint32* data);
void deserialise_ECOA__uint64(unsigned char** bufferptr, ECOA__uint64* data);
void deserialise_ECOA__float32(unsigned char** bufferptr, ECOA__float32* data);
void deserialise_ECOA__double64(unsigned char** bufferptr, ECOA__double64* data);
void deserialise_ECOA__return_status(unsigned char** bufferptr, ECOA__return_status* data);
void deserialise_ECOA__error_id(unsigned char** bufferptr, ECOA__error_id* data);
void deserialise_ECOA__asset_id(unsigned char** bufferptr, ECOA__asset_id* data);
void deserialise_ECOA__asset_type(unsigned char** bufferptr, ECOA__asset_type* data);
void deserialise_ECOA__error_type(unsigned char** bufferptr, ECOA__error_type* data);
void deserialise_ECOA__recovery_action_type(unsigned char** bufferptr,
                                            ECOA__recovery_action_type* data);
void deserialise_ECOA__seek_whence_type(unsigned char** bufferptr, ECOA__seek_whence_type* data);
void deserialise_ECOA__hr_time(unsigned char** bufferptr, ECOA__hr_time* data);
void deserialise_ECOA__global_time(unsigned char** bufferptr, ECOA__global_time* data);
void deserialise_ECOA__duration(unsigned char** bufferptr, ECOA__duration* data);
void deserialise_ECOA__log(unsigned char** bufferptr, ECOA__log* data);
void deserialise_ECOA__pinfo_filename(unsigned char** bufferptr, ECOA__pinfo_filename* data);

//! \brief Checked reader of a counted text from `remaining` bytes at *bufferptr.
//! Returns true and advances *bufferptr when the 4-byte count and the text fit in both
//! `remaining` and the capacity of `data`.  Otherwise returns false, leaves *bufferptr as it
//! was and writes nothing into `data`.
bool deserialise_checked_ECOA__log(unsigned char** bufferptr, std::size_t remaining,
                                   ECOA__log* data);
bool deserialise_checked_ECOA__pinfo_filename(unsigned char** bufferptr, std::size_t remaining,
                                              ECOA__pinfo_filename* data);

//! \brief Unchecked reader of a counted text into `current_size` and `data` (`capacity`
//! characters).  A count above the capacity is clamped to it: current_size becomes the
//! capacity, only that many characters are copied and *bufferptr advances past them.
void deserialise_counted_text(unsigned char** bufferptr, ECOA__uint32* current_size,
                              ECOA__char8* data, ECOA__uint32 capacity);

//! \brief Checked reader of a counted text, the rule behind the deserialise_checked_* readers.
bool deserialise_checked_counted_text(unsigned char** bufferptr, std::size_t remaining,
                                      ECOA__uint32* current_size, ECOA__char8* data,
                                      ECOA__uint32 capacity);
