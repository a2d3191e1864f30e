// PD start-up in its fixed order, sequence numbers of outgoing requests, and delays.
#pragma once

#include "ECOA.h"

void pdBravo_PD_Controller__Initialise(void);
//! \brief Hands out 1, 2, ..., 0xFFFFFFFE, then 1 again; safe from any thread.
void pdBravo_PD_Controller__Allocate_Sequence_Number(ECOA__uint32* SeqNum);
//! \brief The next number handed out becomes `next` (lets tests reach the wrap).
void pdBravo_PD_Controller__Set_Next_Sequence_Number(ECOA__uint32 next);
void pdBravo_delay(unsigned int seconds, unsigned int nanoseconds);
