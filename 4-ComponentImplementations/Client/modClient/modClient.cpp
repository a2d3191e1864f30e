// Module modClient: on every Tick one synchronous Pluck request whose statement and answer
// are printed on standard output.  The lifecycle entry points do nothing.
#include "modClient.h"

#include <cstdio>

#include "Client/modClient_container.h"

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
    if (errc != 0) {
        std::printf("Pluck request failed with errc = %ld\n", static_cast<long>(errc));
        return;
    }

    // Printed up to its first zero character and never past the string, also for a result
    // of all 65536 characters, which leaves no room for a terminator.
    const ECOA__uint32 size = responseData.current_size < sql__string_MAXSIZE
                                  ? responseData.current_size
                                  : sql__string_MAXSIZE;
    std::printf("Response: %.*s\n", static_cast<int>(size), responseData.data);
}
