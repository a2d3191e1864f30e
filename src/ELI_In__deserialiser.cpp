// Reading the service operation types from the wire: the Pluck statement and result.
#include "ELI_In__deserialiser.h"

#include "ELI_ECOA__deserialiser.h"

void deserialise_sql__string(unsigned char** bufferptr, sql__string* data) {
    deserialise_counted_text(bufferptr, &data->current_size, data->data, sql__string_MAXSIZE);
}

bool deserialise_checked_sql__string(unsigned char** bufferptr, std::size_t remaining,
                                     sql__string* data) {
    return deserialise_checked_counted_text(bufferptr, remaining, &data->current_size, data->data,
                                            sql__string_MAXSIZE);
}
