// Process entry: the APOS binding first (before any thread exists), the PD start-up, then
// the PD status loop for ever.
#include "apos.h"
#include "deployment.h"
#include "pdBravo_PD_Controller.h"
#include "pdBravo_PD_Manager.h"
#include "pdBravo_ecoaLog.h"
#include "posix_apos_binding.h"

int main() {
    posix_apos_binding__Initialise();
    pdBravo_PD_Controller__Initialise();
    // Started up: a unit that waits for this PD (Type=notify) goes on; the watchdog's signs
    // of life come from the module thread, with each Tick handled.
    Report_Service_Status_Type ready;
    Report_Service_Ready("started up: Ticks from now on", &ready);

    // Paced by the delay alone: one pass lasts 5 s plus the time of its steps.
    for (;;) {
        pdBravo_PD_Manager__Send_PD_Status(DBSERVER_PD_ID);
        pdBravo_PD_Manager__Send_PD_Status(PF_MANAGER_PD_ID);
        logContainerLevelLine("alive - sent PD status\n");
        pdBravo_delay(5, 0);
        pdBravo_PD_Manager__Check_PDs();
    }
}
