// default_T: writes the default value of each ECOA type.
#pragma once

#include "ECOA.h"

// Declares one function per type, each of which fills a caller-owned object through its pointer
// and reports no result. The type is part of the function's name because several ECOA types are
// typedefs of the same C++ type, so overloads could not tell them apart.
void default_ECOA__boolean8(ECOA__boolean8* ptr);
void default_ECOA__int8(ECOA__int8* ptr);
void default_ECOA__char8(ECOA__char8* ptr);
void default_ECOA__byte(ECOA__byte* ptr);
void default_ECOA__int16(ECOA__int16* ptr);
void default_ECOA__int32(ECOA__int32* ptr);
void default_ECOA__int64(ECOA__int64* ptr);
void default_ECOA__uint8(ECOA__uint8* ptr);
void default_ECOA__uint16(ECOA__uint16* ptr);
void default_ECOA__uint32(ECOA__uint32* ptr);
void default_ECOA__uint64(ECOA__uint64* ptr);
void default_ECOA__float32(ECOA__float32* ptr);
void default_ECOA__double64(ECOA__double64* ptr);
// From here to the seek type, all parameters are really ECOA__uint32 pointers, so the compiler
// will not notice a mix-up between them.
void default_ECOA__return_status(ECOA__return_status* ptr);
void default_ECOA__error_id(ECOA__error_id* ptr);
void default_ECOA__asset_id(ECOA__asset_id* ptr);
void default_ECOA__asset_type(ECOA__asset_type* ptr);
void default_ECOA__error_type(ECOA__error_type* ptr);
void default_ECOA__recovery_action_type(ECOA__recovery_action_type* ptr);
void default_ECOA__seek_whence_type(ECOA__seek_whence_type* ptr);
void default_ECOA__hr_time(ECOA__hr_time* ptr);
void default_ECOA__global_time(ECOA__global_time* ptr);
void default_ECOA__duration(ECOA__duration* ptr);
// The counted texts become empty, with their character arrays zeroed too.
void default_ECOA__log(ECOA__log* ptr);
void default_ECOA__pinfo_filename(ECOA__pinfo_filename* ptr);
void default_sql__string(sql__string* ptr);
