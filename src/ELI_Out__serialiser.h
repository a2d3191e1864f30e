// serialise_T for the types of the service operations (the Pluck statement and result).
#pragma once

#include "ECOA.h"

void serialise_sql__string(const sql__string& data, unsigned char** bufferptr);
