// Module modClient: on every Tick one synchronous Pluck request whose statement and answer
// are printed on standard output.  The lifecycle entry points do nothing.
#include "modClient.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "Client/modClient_container.h"
#include "copy_alignment.h"

namespace {

// One character of an answer: its bytes and whether it could move the cursor, clear or
// recolour the terminal.
struct Unit {
    std::size_t length;
    bool control;
};

// The length of the valid UTF-8 sequence of two to four bytes at `p`, or 0 (overlong forms,
// surrogates and code points past U+10FFFF are not valid).
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = *p;
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < n || p[1] < low || p[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < n; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return n;
}

// Every C0 control character but newline (rows of a multi-row answer) and tab, DEL, and the
// C1 controls, both as raw bytes 0x80 to 0x9F (an 8-bit terminal's control sequence
// introducer is 0x9B) and as the UTF-8 of U+0080 to U+009F.  Other valid UTF-8 passes whole.
Unit next_unit(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = *p;
    if (c < 0x80) {
        return {1, (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F};
    }
    const std::size_t n = utf8_length(p, end);
    if (n == 0) {
        return {1, c <= 0x9F};
    }
    return {n, c == 0xC2 && p[1] <= 0x9F};
}

bool needs_escaping(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
        const Unit u = next_unit(p, end);
        if (u.control) {
            return true;
        }
        p += u.length;
    }
    return false;
}

// The text with every byte of a control character written as \xNN.
std::string escaped(const unsigned char* p, const unsigned char* end) {
    std::string out;
    out.reserve(static_cast<std::size_t>(end - p) + 64);
    char code[5];
    while (p < end) {
        const Unit u = next_unit(p, end);
        for (std::size_t i = 0; i < u.length; ++i) {
            if (u.control) {
                std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned>(p[i]));
                out += code;
            } else {
                out += static_cast<char>(p[i]);
            }
        }
        p += u.length;
    }
    return out;
}

}  // namespace

void modClient__INITIALIZE__received(modClient__context* /*context*/) {}

void modClient__START__received(modClient__context* /*context*/) {}

void modClient__STOP__received(modClient__context* /*context*/) {}

void modClient__SHUTDOWN__received(modClient__context* /*context*/) {}

void modClient__Tick__received(modClient__context* context) {
    // The only flush: the lines of one Tick leave at the latest when the next one begins.
    std::fflush(stdout);

    ECOA__int32 IAm = 0;
    modClient_container__get_Id_value(context, &IAm);

    sql__string requestStmt;
    // The answer's characters at the place within a cache line of every other copy of them
    // (copy_alignment.h), so that copying a long one is never the slow kind.
    TextPlaced<sql__string> response;
    sql__string& responseData = response.text;
    responseData.current_size = 0;

    const char letter = IAm == 1 ? 'A' : 'B';
    const int n = context->user.Count;
    // Unsigned arithmetic: after 2147483647 the count wraps to -2147483648.
    context->user.Count = static_cast<int>(static_cast<unsigned int>(n) + 1u);

    const int written = std::snprintf(requestStmt.data, sizeof requestStmt.data,
                                      "select * from iTable where %c = %d;", letter, n);
    requestStmt.current_size = static_cast<ECOA__uint32>(written);
    std::printf("Request: %s\n", requestStmt.data);

    const ECOA__return_status errc =
        modClient_container__Pluck__request_sync(context, &requestStmt, &responseData);
    if (errc != ECOA__STATUS_OK) {
        std::printf("Pluck request failed with errc = %ld\n", static_cast<long>(errc));
        return;
    }

    // Printed up to its first zero character and never past the string, also for a result
    // of all 65536 characters, which leaves no room for a terminator.  The text comes from
    // the network: it reaches the operator's terminal with its control characters escaped.
    const ECOA__uint32 size = responseData.current_size < sql__string_MAXSIZE
                                  ? responseData.current_size
                                  : sql__string_MAXSIZE;
    // Each line in one print, so that no other thread's line lands inside it.
    const auto* text = reinterpret_cast<const unsigned char*>(responseData.data);
    const unsigned char* textEnd = std::find(text, text + size, '\0');
    if (!needs_escaping(text, textEnd)) {
        std::printf("Response: %.*s\n", static_cast<int>(textEnd - text), responseData.data);
    } else {
        std::printf("Response: %s\n", escaped(text, textEnd).c_str());
    }
}
