// Dispatch of every complete received ELI message: platform messages to the PD manager,
// Pluck responses to the Pluck client; all of it only while this PD is up, but for a status
// of this PD from the platform manager, which is what brings a PD that was set down back up.
#include "pdBravo_ELI_In.h"

#include <algorithm>
#include <cstdlib>

#include "Client2/service/req/Client2_svc_Pluck_Controller.h"
#include "ELI_In__deserialiser.h"
#include "copy_alignment.h"
#include "deployment.h"
#include "pdBravo_PD_Manager.h"
#include "pdBravo_ecoaLog.h"

namespace {

// Bytes of payload that PLATFORM_STATUS (its status) and VERSIONED_DATA_PULL (its euid) read.
constexpr unsigned int PLATFORM_FIELD_SIZE = 4;

// The receive channel of a message whose channel the caller does not know: trusted with
// nothing that needs one.
constexpr int NO_CHANNEL = 0;

//! \brief A PLATFORM_STATUS that names this PD as its sender: a command to set this PD's
//! own status, taken only from the platform manager's channel and only with 0 or 1.
void set_own_status(int vcID, ELI_Message__PlatformStatus status) {
    if (vcID != VC_PF_MANAGER_RX) {
        logContainerLevelLine(
            "ERROR - ELI_In dropped a status %u naming this PD: it came on VC %d, not the "
            "platform manager's\n",
            status, vcID);
        return;
    }
    if (status != PD_STATUS_DOWN && status != PD_STATUS_UP) {
        logContainerLevelLine(
            "ERROR - ELI_In dropped a status %u naming this PD: only 0 and 1 are taken\n", status);
        return;
    }
    pdBravo_PD_Manager__Set_PD_Status(OWN_PD_ID, status);
}

//! \brief Platform dispatch by message ID; `payloadBytes` is what the payload really holds.
void process_pd(int vcID, const unsigned char* payload_ptr, const ELI_Header_View& header,
                unsigned int payloadBytes) {
    const ECOA__uint32 id = header.id();
    const ECOA__uint32 pdID = header.logicalPlatform();  // the sender, as it says

    if ((id == PLATFORM_STATUS || id == VERSIONED_DATA_PULL) &&
        payloadBytes < PLATFORM_FIELD_SIZE) {
        logContainerLevelLine(
            "ERROR - ELI_In dropped platform message %u from PD %u: payload of %u bytes, 4 "
            "needed\n",
            id, pdID, payloadBytes);
        return;
    }
    switch (id) {
        case PLATFORM_STATUS:
            if (pdID == OWN_PD_ID) {
                set_own_status(vcID, ELI_read_u32(payload_ptr));
            } else {
                pdBravo_PD_Manager__Set_PD_Status(pdID, ELI_read_u32(payload_ptr));
            }
            break;
        case PLATFORM_STATUS_REQUEST:
            pdBravo_PD_Manager__Send_PD_Status(pdID);
            break;
        case UNKNOWN_OPERATION:
            // No newline, here and below: the interface fixes the texts' bytes.
            logContainerLevelLine("ELI_In received UNKNOWN_OPERATION error");
            break;
        case VERSIONED_DATA_PULL:
            if (std::all_of(payload_ptr, payload_ptr + PLATFORM_FIELD_SIZE,
                            [](unsigned char b) { return b == 0xFF; })) {
                pdBravo_PD_Manager__Send_Versioned_Data(pdID);
            } else {
                pdBravo_PD_Manager__Send_Single_Versioned_Data(ELI_read_u32(payload_ptr));
            }
            break;
        default:
            logContainerLevelLine("ELI_In received an unhandled message type");
            break;
    }
}

//! \brief Service dispatch: every message is a response to a request of this PD, taken
//! only on dbServer's channel.  The header's sender is dbServer's to fill and is not read.
void process_service_op(int vcID, unsigned char* payload_ptr, const ELI_Header_View& header,
                        unsigned int payloadBytes) {
    const ECOA__uint32 id = header.id();
    const ECOA__uint32 seqNum = header.sequenceNumber();

    if (id != PLUCK_OP_UID) {
        logContainerLevelLine("ELI_In received an unhandled service operation UID - %d \n",
                              static_cast<int>(id));
        return;
    }
    // Sequence numbers are easy to guess: an answer on any other channel is a forgery (the
    // binding took it only from dbServer's address).
    if (vcID != VC_DBSERVER_RX) {
        logContainerLevelLine(
            "ERROR - ELI_In dropped Pluck response %u: it came on VC %d, not dbServer's\n", seqNum,
            vcID);
        return;
    }
    // 65540 bytes on the receive thread's 2 MB stack, the characters at the place within a
    // cache line of the message's text (copy_alignment.h): copying a long answer out of the
    // message is then never the slow kind.
    TextPlaced<sql__string> placed;
    sql__string& data = placed.text;
    unsigned char* position = payload_ptr;
    if (!deserialise_checked_sql__string(&position, payloadBytes, &data)) {
        logContainerLevelLine(
            "ERROR - ELI_In dropped Pluck response %u: its text does not fit the %u payload "
            "bytes\n",
            seqNum, payloadBytes);
        return;
    }
    Client2_svc_Pluck_Pluck__response_received(PLUCK_OP_UID, ECOA__STATUS_OK, seqNum, &data);
}

//! \brief Whether the message is a PLATFORM_STATUS naming this PD, which passes the not-up
//! gate (its checks come in process_pd).
bool names_this_pd(const ELI_Header_View& header) {
    return header.domain() == ELI_DOMAIN_PLATFORM && header.id() == PLATFORM_STATUS &&
           header.logicalPlatform() == OWN_PD_ID;
}

}  // namespace

void pdBravo_processReceivedELIMessage(int vcID, unsigned char* message, unsigned int messageSize) {
    ELI_Message__PlatformStatus own = PD_STATUS_DOWN;
    pdBravo_PD_Manager__Get_PD_Status(OWN_PD_ID, &own);
    const bool up = own == PD_STATUS_UP;

    if (messageSize < ELI_HEADER_SIZE) {
        if (up) {
            logContainerLevelLine(
                "ERROR - ELI_In dropped a message of %u bytes: shorter than the ELI header\n",
                messageSize);
        }
    } else {
        const ELI_Header_View header(message);
        if (up || names_this_pd(header)) {
            // What the payload really holds: never more than the message brought.
            const unsigned int payloadBytes =
                std::min(header.payloadSize(), messageSize - ELI_HEADER_SIZE);
            unsigned char* payload = message + ELI_HEADER_SIZE;
            if (header.domain() == ELI_DOMAIN_SERVICE_OPERATION) {
                process_service_op(vcID, payload, header, payloadBytes);
            } else if (header.domain() == ELI_DOMAIN_PLATFORM) {
                process_pd(vcID, payload, header, payloadBytes);
            }
        }
    }
    std::free(message);
}

void pdBravo_processELIMessage(unsigned char* message, unsigned int messageSize) {
    pdBravo_processReceivedELIMessage(NO_CHANNEL, message, messageSize);
}

// Kept as interface surface only (the receive paths dispatch through
// pdBravo_processReceivedELIMessage): the two entries below trust the header, the payload
// must hold payloadSize bytes, and they know no receive channel.
void pdBravo_processPDELI(unsigned char* payload_ptr, ELIHeader* header) {
    const ELI_Header_View view(header);
    process_pd(NO_CHANNEL, payload_ptr, view, view.payloadSize());
}

void pdBravo_processServiceOpELI(unsigned char* payload_ptr, ELIHeader* header) {
    const ELI_Header_View view(header);
    process_service_op(NO_CHANNEL, payload_ptr, view, view.payloadSize());
}
