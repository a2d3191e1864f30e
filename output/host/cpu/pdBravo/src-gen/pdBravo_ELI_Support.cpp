// ELI send and receive: whole messages in, fragments out on the destination's channel under
// the one send lock; datagrams in, reassembled and dispatched on the receive thread.
#include "pdBravo_ELI_Support.h"

#include "ELI_Message.h"
#include "apos.h"
#include "copy_alignment.h"
#include "deployment.h"
#include "fragment.h"
#include "pdBravo_ELI_In.h"
#include "pdBravo_PD_Manager.h"
#include "pdBravo_VC_IDS.h"
#include "pdBravo_ecoaLog.h"
#include "reassemble.h"

static_assert(VC_DBSERVER_RX >= 0 && VC_DBSERVER_RX < static_cast<int>(REASSEMBLY_CHANNELS) &&
                  VC_PF_MANAGER_RX >= 0 && VC_PF_MANAGER_RX < static_cast<int>(REASSEMBLY_CHANNELS),
              "each receive channel needs reassembly room of its own");

namespace {

constexpr int COUNT_TABLE_SIZE = 255;  // send channels 0..254
constexpr int INITIALISED_COUNTERS = 15;
constexpr unsigned char OWN_PLATFORM_ID = 1;

int pdBravo_Send_ELI_SemaphoreID = -1;  // no lock until Initialise: a send then fails to take it
// Guarded by the send lock.
unsigned short count[COUNT_TABLE_SIZE];

//! \brief True when the message can be read as an ELI message and cut into the fragments
//! that the send array holds; logs why not otherwise.
bool sendable(int Num_Bytes) {
    if (Num_Bytes < static_cast<int>(ELI_HEADER_SIZE) ||
        static_cast<unsigned int>(Num_Bytes) > ELI_MAX_MESSAGE_SIZE) {
        logContainerLevelLine(
            "ERROR - PD pdBravo cannot send a message of %d bytes (%u to %u bytes)\n", Num_Bytes,
            ELI_HEADER_SIZE, ELI_MAX_MESSAGE_SIZE);
        return false;
    }
    return true;
}

//! \brief Fragments the message and sends every fragment on `vc`, all under the send lock so
//! that the fragments of one message leave back to back with consecutive counter values.
void send_fragments(unsigned char* Message_Buffer, int Num_Bytes, ECOA__uint32 vc) {
    Time_Type wait = Infinite_Timeout;
    Wait_For_Semaphore_Status_Type waitStatus;
    Wait_For_Semaphore(pdBravo_Send_ELI_SemaphoreID, &wait, &waitStatus);
    if (waitStatus != Wait_For_Semaphore_OK) {
        logContainerLevelLine("ERROR - getting pdBravo_Send_ELI_SemaphoreID\n");
        return;
    }

    // Channel lookups give 0, 1 or 3; anything else would be outside the counter table.
    unsigned short* counter = &count[vc < COUNT_TABLE_SIZE ? vc : 0];
    // Each datagram is its transport header and its piece of the message, gathered by the
    // send: the same bytes as a copied fragment, without the copy and its heap block.
    fragmentView_t fragments[ELI_MAX_FRAGMENTS_PER_MESSAGE];
    const unsigned int n =
        fragment_views(OWN_PLATFORM_ID, static_cast<unsigned char>(OWN_PD_ID), counter,
                       Message_Buffer, static_cast<unsigned int>(Num_Bytes), fragments);
    for (unsigned int i = 0; i < n; ++i) {
        SMNB_Status_Type sendStatus;
        Send_Message_Non_Blocking_Parts(static_cast<int>(vc), fragments[i].header,
                                        static_cast<int>(TRANSPORT_HEADER_SIZE), fragments[i].piece,
                                        static_cast<int>(fragments[i].pieceSize), &sendStatus);
        if (sendStatus != Non_Blocking_Message_Sent_OK) {
            logContainerLevelLine("ERROR - PD pdBravo failed to send message %d\n",
                                  static_cast<int>(sendStatus));
        }
    }

    Post_Semaphore_Status_Type postStatus;
    Post_Semaphore(pdBravo_Send_ELI_SemaphoreID, &postStatus);
    if (postStatus != Post_Semaphore_OK) {
        logContainerLevelLine("ERROR - giving pdBravo_Send_ELI_SemaphoreID\n");
    }
}

}  // namespace

void pdBravo_ELI_Support__Initialise(void) {
    Create_Semaphore_Status_Type status;
    Create_Semaphore(1, 1, Queuing_Discipline_FIFO, &pdBravo_Send_ELI_SemaphoreID, &status);
    if (status != Create_Semaphore_OK) {
        logContainerLevelLine("ERROR - creating pdBravo_Send_ELI_SemaphoreID\n");
    }
    for (int vc = 0; vc < INITIALISED_COUNTERS; ++vc) {
        count[vc] = 0;
    }
}

int pdBravo_ELI_Support__UIDToVC(int uid) {
    if (static_cast<ECOA__uint32>(uid) == PLUCK_OP_UID) {
        return VC_DBSERVER_TX;
    }
    // No newline: the interface fixes the text's bytes, so the next line follows on the same.
    logContainerLevelLine("ELI_Support - couldn't complete UID to VC mapping");
    return 0;
}

void pdBravo_ELI_Support__SendELIMessage(unsigned char* Message_Buffer, int Num_Bytes) {
    if (!sendable(Num_Bytes)) {
        return;
    }
    const ECOA__uint32 uid = ELI_Header_View(Message_Buffer).id();
    const int vc = pdBravo_ELI_Support__UIDToVC(static_cast<int>(uid));

    ELI_Message__PlatformStatus own = PD_STATUS_DOWN;
    pdBravo_PD_Manager__Get_PD_Status(OWN_PD_ID, &own);
    if (own != PD_STATUS_UP) {
        return;  // no service request leaves while this PD is not up
    }
    send_fragments(Message_Buffer, Num_Bytes, static_cast<ECOA__uint32>(vc));
}

void pdBravo_ELI_Support__SendPDELIMessage(unsigned char* Message_Buffer, int Num_Bytes,
                                           ECOA__uint32 pdID) {
    if (!sendable(Num_Bytes)) {
        return;
    }
    const ECOA__uint32 vc = Get_Send_VC_ID(pdID);

    ELI_Message__PlatformStatus destination = PD_STATUS_DOWN;
    pdBravo_PD_Manager__Get_PD_Status(pdID, &destination);
    const ECOA__uint32 id = ELI_Header_View(Message_Buffer).id();
    // A PD status always leaves; anything else only to a PD that is up.
    if (destination != PD_STATUS_UP && id != PLATFORM_STATUS) {
        return;
    }
    send_fragments(Message_Buffer, Num_Bytes, vc);
}

void* pdBravo_ELI_Support__ReceiveELIMessage(void* vcID) {
    Set_Own_Thread_Name("ELI_RX");
    const int vc = *static_cast<int*>(vcID);
    // Whoever reaches the port chooses this thread's lines and their rate.
    logLimitLinesOfThisThread();

    // The largest datagram; lives on this thread's 2 MB stack and is reused for every one.  Its
    // piece, after the transport header, starts on a cache line as the reassembly's block does,
    // so that copying it there is never the slow kind (copy_alignment.h).
    alignas(COPY_ALIGNMENT) unsigned char storage[COPY_ALIGNMENT + FRAGMENT_SIZE];
    unsigned char* const buffer = storage + COPY_ALIGNMENT - TRANSPORT_HEADER_SIZE;
    for (;;) {
        int received = 0;
        RM_Status_Type status;
        Receive_Message(vc, buffer, static_cast<int>(FRAGMENT_SIZE), Infinite_Timeout, &received,
                        &status);
        if (status != Blocking_Message_Received_OK || received < 0) {
            continue;  // the binding has already paused
        }
        unsigned char* message = nullptr;
        unsigned int size = 0;
        // Each receive channel has reassembly room of its own: a flood on one port cannot
        // keep the other's messages from being put together.
        reassemble_on(static_cast<unsigned int>(vc), buffer, static_cast<unsigned int>(received),
                      &message, &size);
        if (message != nullptr) {
            pdBravo_processReceivedELIMessage(vc, message, size);
        }
    }
}
