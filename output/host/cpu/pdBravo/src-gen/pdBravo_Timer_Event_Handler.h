// The thread that turns an expired request timer into a time-out response.
#pragma once

//! \brief Entry of the timer-event handler thread; never returns.
void* pdBravo_Timer_Event_Handler__Event_Handler(void* unused);
