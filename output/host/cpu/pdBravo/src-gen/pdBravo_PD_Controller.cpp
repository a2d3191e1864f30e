// PD start-up in its one fixed order, the sequence numbers of outgoing requests, and the
// delay used by the start-up and the PD status loop.
#include "pdBravo_PD_Controller.h"

#include "Client2/Client2_Manager.h"
#include "apos.h"
#include "deployment.h"
#include "pdBravo_ELI_Support.h"
#include "pdBravo_PD_Manager.h"
#include "pdBravo_Timer_Event_Handler.h"
#include "pdBravo_Timer_Event_Manager.h"
#include "pdBravo_Timing.h"
#include "pdBravo_ecoaLog.h"

namespace {

constexpr unsigned int STARTUP_DELAY_NANOSECONDS = 200000;  // 0.2 ms
// 0 and 0xFFFFFFFF are never handed out.
constexpr ECOA__uint32 FIRST_SEQUENCE_NUMBER = 1;
constexpr ECOA__uint32 NO_SEQUENCE_NUMBER = 0xFFFFFFFF;

ECOA__uint32 Sequence_Number = FIRST_SEQUENCE_NUMBER;  // guarded by the semaphore below
int Sequence_Number_Access_Semaphore = -1;

// The receive threads' channel arguments: read once by each thread, alive as long as the
// process, never written after start.
int dbServerRxChannel = VC_DBSERVER_RX;
int pfManagerRxChannel = VC_PF_MANAGER_RX;

//! \brief Raises the calling (main) thread to the SCHED_FIFO priority of APOS priority 49,
//! unless the PD already runs its threads on ordinary scheduling.
void raise_main_thread(void) {
    if (Raise_Own_Priority(MAIN_THREAD_PRIORITY) != 0) {
        logContainerLevelLine("ERROR - (SELF) pthread_setschedparam\n");
    }
}

void create_thread(Thread_Attr_Type* attr, Thread_Entry_Point_Type entry, void* argument) {
    // The ids are not kept and the statuses not examined.
    int threadId = 0;
    Create_Thread_Status_Type status;
    attr->Sched_Priority = PD_THREAD_PRIORITY;
    Create_Thread(attr, entry, argument, &threadId, &status);
}

}  // namespace

void pdBravo_PD_Controller__Initialise(void) {
    Thread_Attr_Type attr{};
    attr.Sched_Policy = Sched_FIFO;
    attr.Stack_Size = PD_THREAD_STACK_SIZE;

    raise_main_thread();

    Create_Semaphore_Status_Type semStatus;
    Create_Semaphore(1, 1, Queuing_Discipline_FIFO, &Sequence_Number_Access_Semaphore, &semStatus);
    if (semStatus != Create_Semaphore_OK) {
        logContainerLevelLine("ERROR - creating Sequence_Number_Access_Semaphore\n");
    }

    pdBravo_PD_Manager__Initialise();
    Client2_Manager__Initialise();
    // Before the component's threads exist: the module thread arms request timers from its
    // first Tick on, so the table's lock and free rows must be there already.  The start of
    // the threads creates no semaphore, so every APOS id stays what it was.
    pdBravo_Timer_Event_Manager__Initialise();
    Client2_Manager__Start();
    create_thread(&attr, pdBravo_Timer_Event_Handler__Event_Handler, nullptr);
    pdBravo_delay(0, STARTUP_DELAY_NANOSECONDS);

    pdBravo_ELI_Support__Initialise();
    create_thread(&attr, pdBravo_ELI_Support__ReceiveELIMessage, &dbServerRxChannel);
    create_thread(&attr, pdBravo_ELI_Support__ReceiveELIMessage, &pfManagerRxChannel);

    // Still down: both carry status 0.
    pdBravo_PD_Manager__Send_PD_Status(DBSERVER_PD_ID);
    pdBravo_PD_Manager__Send_PD_Status(PF_MANAGER_PD_ID);
    // The change to up sends status 1 again, platform manager first.
    pdBravo_PD_Manager__Set_PD_Status(OWN_PD_ID, PD_STATUS_UP);
}

void pdBravo_PD_Controller__Allocate_Sequence_Number(ECOA__uint32* SeqNum) {
    Time_Type wait = Infinite_Timeout;
    Wait_For_Semaphore_Status_Type waitStatus;
    Wait_For_Semaphore(Sequence_Number_Access_Semaphore, &wait, &waitStatus);

    *SeqNum = Sequence_Number;
    Sequence_Number = Sequence_Number + 1;
    if (Sequence_Number == NO_SEQUENCE_NUMBER) {
        Sequence_Number = FIRST_SEQUENCE_NUMBER;
    }

    Post_Semaphore_Status_Type postStatus;
    Post_Semaphore(Sequence_Number_Access_Semaphore, &postStatus);
}

void pdBravo_PD_Controller__Set_Next_Sequence_Number(ECOA__uint32 next) {
    Time_Type wait = Infinite_Timeout;
    Wait_For_Semaphore_Status_Type waitStatus;
    Wait_For_Semaphore(Sequence_Number_Access_Semaphore, &wait, &waitStatus);
    // 0 and 0xFFFFFFFF are never handed out (the latter marks a free pending-request row).
    Sequence_Number = (next == 0 || next == 0xFFFFFFFFu) ? 1 : next;
    Post_Semaphore_Status_Type postStatus;
    Post_Semaphore(Sequence_Number_Access_Semaphore, &postStatus);
}

void pdBravo_delay(unsigned int seconds, unsigned int nanoseconds) {
    Time_Type time = {seconds, nanoseconds};
    Sleep_Status_Type status;
    Sleep(&time, &status);
    if (status != Sleep_Call_OK) {
        logContainerLevelLine("Sleep failed - %d\n", static_cast<int>(status));
    }
}
