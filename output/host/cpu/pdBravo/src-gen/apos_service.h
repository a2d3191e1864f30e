// The service manager that started the PD (systemd, for a unit of Type=notify): readiness,
// signs of life for its watchdog and a one-line state for `systemctl status`.  Started by
// anything else (no NOTIFY_SOCKET in the environment) every operation does nothing.
#pragma once

#include <cstdint>

enum Report_Service_Status_Type : int {
    Report_Service_OK = 0,
    Report_Service_No_Manager = 1,  // not started by a service manager: nothing sent
    Report_Service_Failed = 2,      // the manager's socket took nothing
};

//! \brief READY=1 with STATUS=`State` (one line): the PD has started up.
void Report_Service_Ready(const char* State, Report_Service_Status_Type* Status);

//! \brief True when the manager is due a sign of life: a quarter of its watchdog interval
//! (WatchdogSec=) after the last one, or a second without a watchdog; false without a manager.
bool Service_Report_Due(void);

//! \brief WATCHDOG=1 with STATUS=`State` (one line).  Called by the thread whose work it
//! vouches for, never by a thread of its own: a stuck PD must let the watchdog expire.
void Report_Service_Alive(const char* State, Report_Service_Status_Type* Status);
