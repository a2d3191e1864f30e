// What the monitoring endpoint reads from one datagram: its printable form, its kind by
// prefix ("$3_" module state, "$4_" container line, "$5_" module log) and the PD it names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace monitor {

enum class LineKind { state, container, module, other };

//! \brief The datagram as one printable line: a single trailing newline dropped, then
//! every byte outside printable ASCII (and the backslash) escaped as \n, \t, \r, \\ or \xNN.
std::string escape_datagram(const unsigned char* data, std::size_t size);

//! \brief The kind of a datagram by its first three bytes.
LineKind kind_of(std::string_view text);

//! \brief The prefix of a kind ("$3_", "$4_", "$5_"; empty for other).
const char* prefix_of(LineKind kind);

//! \brief The PD a datagram names: for "$4_" and "$5_" the name between the prefix and "~"
//! ("pdBravo", "GENERIC"), for "$3_" the PD hosting the component instance that starts the
//! module path ("Client2/..." gives "pdBravo"; an unknown instance gives itself).  Empty
//! when the datagram names none.
std::string pd_of(std::string_view text);

//! \brief The module state of a "$3_" line: the text after its last ':' ("RUNNING").
std::string state_of(std::string_view text);

}  // namespace monitor
