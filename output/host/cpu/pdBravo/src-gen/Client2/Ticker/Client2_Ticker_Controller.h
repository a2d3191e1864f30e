// The periodic trigger Ticker: raises Tick every TICK_PERIOD on a fixed-rate schedule.
#pragma once

void Client2_Ticker_Controller__Initialise(void);
//! \brief Entry of the Ticker thread; never returns.
void* Client2_Ticker_Controller__Trigger_0(void* unused);
