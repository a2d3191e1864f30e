// Component manager of Client2: initialises the Pluck client, the Ticker and the module
// instance controller, starts the Ticker and module threads, and after a fatal error of the
// module puts the controller into discard mode and starts a new module thread.
#include "Client2/Client2_Manager.h"

#include "Client2/Ticker/Client2_Ticker_Controller.h"
#include "Client2/modClientInst/Client2_modClientInst_Controller.h"
#include "Client2/service/req/Client2_svc_Pluck_Controller.h"
#include "apos.h"
#include "deployment.h"
#include "pdBravo_Timing.h"

namespace {

// Written by Create_Thread; read by nobody.
int Client2_Ticker_Controller__Trigger_0_Thread_ID = -1;
int Client2_modClientInst_Controller__ProcessQueue_Thread_ID = -1;

void start_module_thread() {
    Thread_Attr_Type attr{Sched_FIFO, PD_THREAD_PRIORITY, PD_THREAD_STACK_SIZE};
    Create_Thread_Status_Type status;
    Create_Thread(&attr, Client2_modClientInst_Controller__ProcessQueue, nullptr,
                  &Client2_modClientInst_Controller__ProcessQueue_Thread_ID, &status);
}

}  // namespace

void Client2_Manager__Initialise(void) {
    Client2_svc_Pluck__Initialise();
    Client2_Ticker_Controller__Initialise();
    Client2_modClientInst_Controller__Initialise();
}

void Client2_Manager__Start(void) {
    Thread_Attr_Type attr{Sched_FIFO, PD_THREAD_PRIORITY, PD_THREAD_STACK_SIZE};
    Create_Thread_Status_Type status;
    Create_Thread(&attr, Client2_Ticker_Controller__Trigger_0, nullptr,
                  &Client2_Ticker_Controller__Trigger_0_Thread_ID, &status);
    start_module_thread();
}

void Client2_Manager__Raise_Fatal_Error(ECOA__uint32 moduleID) {
    Client2_modClientInst_Controller__Reinitialise();
    if (moduleID == MOD_INSTANCE_ID) {
        start_module_thread();
    }
}
