// Wire form of the service operation types: the Pluck statement and result.
#include "ELI_Out__serialiser.h"

#include "ELI_ECOA__serialiser.h"

void serialise_sql__string(const sql__string& data, unsigned char** bufferptr) {
    serialise_counted_text(data.current_size, data.data, sql__string_MAXSIZE, bufferptr);
}
