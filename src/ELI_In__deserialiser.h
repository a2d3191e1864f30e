// deserialise_T for the types of the service operations (the Pluck statement and result).
#pragma once

#include <cstddef>

#include "ECOA.h"

void deserialise_sql__string(unsigned char** bufferptr, sql__string* data);

//! \brief Checked reader of a serialised sql__string from `remaining` bytes at *bufferptr:
//! true and *bufferptr advanced when count and text fit in `remaining` and in 65536
//! characters; otherwise false, *bufferptr unchanged and `data` untouched.
bool deserialise_checked_sql__string(unsigned char** bufferptr, std::size_t remaining,
                                     sql__string* data);
