// Reading a monitoring datagram: escaping, kind, PD and module state.
#include "monitor_line.h"

#include <cstdio>

#include "deployment_table.h"

namespace monitor {

// Turns raw datagram bytes into one printable line and reads the kind, PD and state out of such
// text. The PD lookup depends on the kind, because the name ends at a different mark in each form.
// Escaping leaves '$', '_', '~', '/' and ':' untouched, so the readers find the same marks in
// escaped text as in the raw bytes.
std::string escape_datagram(const unsigned char* data, std::size_t size) {
    if (size > 0 && data[size - 1] == '\n') {
        --size;  // the container lines end in a newline of their own: do not double it
    }
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += static_cast<char>(c);
                } else {
                    // Room for the backslash, the x, two hex digits and the terminating NUL: byte
                    // 0x07 becomes \x07.
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                }
        }
    }
    return out;
}

LineKind kind_of(std::string_view text) {
    if (text.starts_with("$3_")) {
        return LineKind::state;
    }
    if (text.starts_with("$4_")) {
        return LineKind::container;
    }
    if (text.starts_with("$5_")) {
        return LineKind::module;
    }
    return LineKind::other;
}

const char* prefix_of(LineKind kind) {
    switch (kind) {
        case LineKind::state:
            return "$3_";
        case LineKind::container:
            return "$4_";
        case LineKind::module:
            return "$5_";
        case LineKind::other:
            break;
    }
    return "";
}

std::string pd_of(std::string_view text) {
    const LineKind kind = kind_of(text);
    if (kind == LineKind::other) {
        return {};
    }
    // Any kind but `other` has matched a three-byte prefix, so the text is long enough for this
    // substr.
    const std::string_view rest = text.substr(3);
    if (kind != LineKind::state) {
        const auto end = rest.find('~');
        // "$4_pdBravo~text" gives "pdBravo"; without a '~' the name has no known end, and the
        // result is empty.
        return end == std::string_view::npos ? std::string() : std::string(rest.substr(0, end));
    }
    // With neither mark present, find_first_of gives npos and the whole rest counts as the
    // instance; "$3_X:RUNNING" gives "X".
    const std::string_view instance = rest.substr(0, rest.find_first_of("/:"));
    for (const auto& client : deployment::clients) {
        if (instance == client.COMPONENT_INSTANCE_NAME) {
            return client.PD_NAME;
        }
    }
    return std::string(instance);
}

std::string state_of(std::string_view text) {
    // Searched from the end because the path before the state may hold colons too:
    // "$3_A:B:RUNNING" gives "RUNNING". A text ending in ':' gives an empty state.
    const auto colon = text.rfind(':');
    return colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1));
}

}  // namespace monitor
