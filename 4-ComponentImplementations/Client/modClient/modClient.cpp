// Module modClient: on every Tick one synchronous Pluck request whose statement and answer
// are printed on standard output.  The lifecycle entry points do nothing.
#include "modClient.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "Client/modClient_container.h"

namespace {

// A character that could move the cursor, clear or recolour the terminal: every control
// character but newline (rows of a multi-row answer) and tab.
bool must_escape(unsigned char c) {
    return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F;
}

// The answer's text up to its first zero character, at most `size` characters, with every
// control character written as \xNN.
std::string escaped(const char* text, ECOA__uint32 size) {
    std::string out;
    out.reserve(size + 64);
    char code[5];
    for (ECOA__uint32 i = 0; i < size && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (must_escape(c)) {
            std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned>(c));
            out += code;
        } else {
            out += text[i];
        }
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
    sql__string responseData;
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
    const char* text = responseData.data;
    const char* textEnd = std::find(text, text + size, '\0');
    if (std::none_of(text, textEnd,
                     [](char c) { return must_escape(static_cast<unsigned char>(c)); })) {
        std::printf("Response: %.*s\n", static_cast<int>(textEnd - text), text);
    } else {
        std::printf("Response: %s\n", escaped(text, size).c_str());
    }
}
