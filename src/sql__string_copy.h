// Copying a sql__string by its used part: the length and the characters it counts.  The rest
// of the 65536 characters is never read by anyone, so copying it costs 64 KiB for nothing.
#pragma once

#include <cstddef>
#include <cstring>

#include "ECOA.h"

//! \brief The characters in use: current_size, never more than the string holds.
inline ECOA__uint32 used_chars(const sql__string& s) {
    return s.current_size < sql__string_MAXSIZE ? s.current_size : sql__string_MAXSIZE;
}

//! \brief Bytes from the start of a sql__string to the end of its used characters.
inline std::size_t used_bytes(const sql__string& s) {
    return offsetof(sql__string, data) + used_chars(s);
}

//! \brief `*to` := `*from` as far as anyone reads it: current_size and the used characters.
inline void copy_used_sql__string(sql__string* to, const sql__string& from) {
    to->current_size = from.current_size;
    std::memcpy(to->data, from.data, used_chars(from));
}
