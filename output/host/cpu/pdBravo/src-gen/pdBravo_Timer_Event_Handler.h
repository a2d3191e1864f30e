// The thread that turns an expired request timer into a time-out response.
#pragma once

#include <cstdint>

//! \brief Entry of the timer-event handler thread; never returns.
void* pdBravo_Timer_Event_Handler__Event_Handler(void* unused);

//! \brief Acts on one expiry of APOS timer `timerID` of generation `generation`: the body of
//! the handler's loop after its wait.
void pdBravo_Timer_Event_Handler__Handle_Expiry(std::uint32_t timerID, std::uint32_t generation);
