// The lines that the APOS layer prints itself: on standard output, flushed at once, past the
// logging (which sits above the layer and sends through it).  Only the layer's files use it.
#pragma once

#include <cstdarg>
#include <cstdio>

//! \brief The line of every APOS operation that is declared but not provided.
inline constexpr char APOS_NOT_IMPLEMENTED_LINE[] = "APOS interface not yet implemented\n";

//! \brief Prints one formatted line (the format carries its newline) on standard output and
//! flushes it, so that it is out before whatever the failure leads to.
__attribute__((format(printf, 1, 2))) inline void APOS_Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

//! \brief Prints the line of an operation that is declared but not provided.
inline void APOS_Not_Implemented(void) {
    APOS_Print("%s", APOS_NOT_IMPLEMENTED_LINE);
}
