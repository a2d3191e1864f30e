// libFuzzer target of the PD's incoming path, as its receive threads run it: each datagram
// (fuzz_records.h) goes through reassemble, and every whole message to the dispatch, which
// hands platform messages to the PD manager and Pluck answers, decoded, to the Pluck client
// and on to the module's response queue.
// Every input starts from the same state: this PD up, the others down, requests 1..3
// pending (each with its time-out timer armed far in the future) and an empty response
// queue.  Sends fail in the binding (no socket is open), so nothing leaves the process.
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Client/modClient_t/Client_modClient_t_ILI.h"
#include "Client2/modClientInst/Client2_modClientInst_Controller.h"
#include "Client2/service/req/Client2_svc_Pluck_Controller.h"
#include "deployment.h"
#include "fuzz_records.h"
#include "message_queue.h"
#include "pdBravo_ELI_In.h"
#include "pdBravo_ELI_Support.h"
#include "pdBravo_PD_Manager.h"
#include "pdBravo_Timer_Event_Manager.h"
#include "reassemble.h"

namespace {

constexpr ECOA__uint32 PENDING[] = {1, 2, 3};
// Far beyond any run, so that no time-out ever fires in one.
constexpr ECOA__duration NEVER = {36000, 0};

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void arm_pending_requests() {
    Client2_svc_Pluck__Initialise();
    for (ECOA__uint32 seq : PENDING) {
        Client2_svc_Pluck__Set_Client_Lookup(seq, PLUCK_REQUEST_OP_ID);
        ECOA__return_status error = 0;
        pdBravo_Timer_Event_Manager__Setup_Timer(NEVER, REQUEST_TIMEOUT, COMP_INSTANCE_ID,
                                                 MOD_INSTANCE_ID, PLUCK_REQUEST_OP_ID, seq, nullptr,
                                                 &error);
        require(error == 0);
    }
}

// Takes what the answers left in the module's response queue, as the waiting request
// would, and checks that each is a pending request's answer with a text that fits.
void drain_responses() {
    const Message_Queue_ID_Type queue = Client2_modClientInst_Controller__get_SyncQueueID();
    while (Get_Queue_Size(queue) > 0) {
        ILI_Message entry{};
        Receive_Message_Queue_Status_Type status;
        Receive_Message_Queue(queue, &entry, static_cast<int>(sizeof entry), &status);
        require(status == Receive_Message_Queue_OK);
        require(entry.messageID == Client_modClient_t_ILI_Pluck);
        require(entry.sequenceNumber >= PENDING[0] && entry.sequenceNumber <= PENDING[2]);
        auto* block = static_cast<Client_modClient_t_ILI_Pluck_params*>(entry.messageDataPointer);
        if (block != nullptr) {
            require(block->data.current_size <= sql__string_MAXSIZE);
        }
        std::free(block);
    }
}

void disarm_pending_requests() {
    for (ECOA__uint32 seq : PENDING) {
        pdBravo_Timer_Event_Manager__Delete_Timer_ID(REQUEST_TIMEOUT, COMP_INSTANCE_ID,
                                                     MOD_INSTANCE_ID, PLUCK_REQUEST_OP_ID, seq);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The PD's lines go to standard output; the fuzzer reports on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    // The timers raise SIGRTMIN; none fires in a run, and none may end the process if one did.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    pdBravo_PD_Manager__Initialise();
    pdBravo_ELI_Support__Initialise();
    pdBravo_Timer_Event_Manager__Initialise();
    Client2_modClientInst_Controller__Initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pdBravo_PD_Manager__Initialise();
    pdBravo_PD_Manager__Set_PD_Status(OWN_PD_ID, PD_STATUS_UP);
    arm_pending_requests();

    fuzz::Records records(data, size);
    std::vector<unsigned char> datagram;
    bool begun = false;
    while (records.next(datagram)) {
        begun =
            begun || (!datagram.empty() && (datagram[0] & FRAGMENT_PART_MASK) == FRAGMENT_BEGIN);
        unsigned char* message = nullptr;
        unsigned int messageSize = 0;
        reassemble(datagram.data(), static_cast<unsigned int>(datagram.size()), &message,
                   &messageSize);
        if (message != nullptr) {
            // The receive channel as the deployment's peers use them: dbServer's (channel id
            // DBSERVER_PD_ID) or the platform manager's.
            const int vc = datagram.size() > 1 && datagram[1] == DBSERVER_PD_ID ? VC_DBSERVER_RX
                                                                                : VC_PF_MANAGER_RX;
            pdBravo_processReceivedELIMessage(vc, message, messageSize);
        }
    }
    // Only now: a second answer meets the full queue of one entry, as when none is waited for.
    drain_responses();
    disarm_pending_requests();
    // Only a BEGIN leaves a partial message behind; emptying all 4096 slots costs more than
    // the rest of a run.
    if (begun) {
        reassemble_reset();
    }
    return 0;
}
