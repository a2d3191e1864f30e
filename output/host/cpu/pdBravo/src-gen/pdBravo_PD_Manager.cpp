// Availability of every PD of the deployment, the PD status exchange with the peers and the
// time-out of peers whose announcements stop.
#include "pdBravo_PD_Manager.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "ECOA_time_utils.h"
#include "deployment.h"
#include "pdBravo_ELI_Support.h"
#include "pdBravo_ecoaLog.h"

namespace {

// One row per PD.  The list is read and written by the main thread and both receive
// threads without a lock; every field is a whole 32-bit atomic value, which is all the
// exchange needs.
struct PD_Availability_Type {
    std::atomic<ECOA__uint32> pdID;
    std::atomic<ELI_Message__PlatformStatus> pdStatus;
    std::atomic<ECOA__uint32> timestampSeconds;
    std::atomic<ECOA__uint32> timestampNanoseconds;
};
typedef std::array<PD_Availability_Type, PD_AVAILABILITY_LIST_SIZE> PD_Availability_List_Type;

// Peer time-out: an announcement more than this many whole seconds old.
constexpr ECOA__uint32 PD_TIMEOUT_SECONDS = 5;

// The rows in their fixed order: the platform manager, dbServer, then the client PDs in the
// order of the deployment table (this one among them); all down, stamped {0, 0}.
template <std::size_t... Client>
constexpr PD_Availability_List_Type every_pd_down(std::index_sequence<Client...>) {
    return {{{PF_MANAGER_PD_ID, PD_STATUS_DOWN, 0, 0},
             {DBSERVER_PD_ID, PD_STATUS_DOWN, 0, 0},
             {CLIENT_PD_IDS[Client], PD_STATUS_DOWN, 0, 0}...}};
}

constinit PD_Availability_List_Type pdBravo_pdAvailabilityList =
    every_pd_down(std::make_index_sequence<std::size(CLIENT_PD_IDS)>{});

void log_no_buffer(void) {
    logContainerLevelLine("ERROR - PD manager could not take a message buffer\n");
}

}  // namespace

void pdBravo_PD_Manager__Initialise(void) {
    for (auto& row : pdBravo_pdAvailabilityList) {
        row.pdStatus = PD_STATUS_DOWN;
    }
}

void pdBravo_PD_Manager__Get_PD_Status(ECOA__uint32 pdID, ELI_Message__PlatformStatus* status) {
    for (auto& row : pdBravo_pdAvailabilityList) {
        if (row.pdID == pdID) {
            *status = row.pdStatus;
        }
    }
}

void pdBravo_PD_Manager__Set_PD_Status(ECOA__uint32 pdID, ELI_Message__PlatformStatus status) {
    for (auto& row : pdBravo_pdAvailabilityList) {
        if (row.pdID != pdID) {
            continue;
        }
        // Refreshed on every call: a peer that keeps announcing stays fresh.  Stamped before
        // the status is stored, so that a check between the two never sees a peer that is
        // just coming up as up with the stamp of its last time down, and times it out.
        ECOA__hr_time now;
        ECOA_get_relative_local_time(&now);
        row.timestampSeconds = now.seconds;
        row.timestampNanoseconds = now.nanoseconds;

        // One exchange, so that of two threads announcing the same change only one sees it.
        const ELI_Message__PlatformStatus previous = row.pdStatus.exchange(status);

        if (pdID == OWN_PD_ID) {
            if (previous != status) {
                pdBravo_PD_Manager__Send_PD_Status(PF_MANAGER_PD_ID);
                pdBravo_PD_Manager__Send_PD_Status(DBSERVER_PD_ID);
            }
        } else if (previous == PD_STATUS_DOWN && status == PD_STATUS_UP) {
            pdBravo_PD_Manager__Send_PD_Status(pdID);
            logContainerLevelLine("PD %d is now up\n", static_cast<int>(pdID));
            if (pdID != PF_MANAGER_PD_ID) {
                pdBravo_PD_Manager__Send_Versioned_Data_Request(pdID);
            }
        }
    }
}

void pdBravo_PD_Manager__Send_PD_Status(ECOA__uint32 pdID) {
    auto* buffer = static_cast<unsigned char*>(std::malloc(ELI_PLATFORM_STATUS_MESSAGE_SIZE));
    if (buffer == nullptr) {
        log_no_buffer();
        return;
    }
    ELI_Message__PlatformStatus own = PD_STATUS_DOWN;
    pdBravo_PD_Manager__Get_PD_Status(OWN_PD_ID, &own);
    ELI_build_platform_status(buffer, OWN_PD_ID, own, DEPLOYMENT_ID);
    pdBravo_ELI_Support__SendPDELIMessage(buffer, ELI_PLATFORM_STATUS_MESSAGE_SIZE, pdID);
    std::free(buffer);
}

void pdBravo_PD_Manager__Send_Versioned_Data_Request(ECOA__uint32 pdID) {
    auto* buffer = static_cast<unsigned char*>(std::malloc(ELI_VERSIONED_DATA_PULL_MESSAGE_SIZE));
    if (buffer == nullptr) {
        log_no_buffer();
        return;
    }
    ELI_build_versioned_data_pull(buffer, OWN_PD_ID, VERSIONED_DATA_ALL_ITEMS);
    pdBravo_ELI_Support__SendPDELIMessage(buffer, ELI_VERSIONED_DATA_PULL_MESSAGE_SIZE, pdID);
    std::free(buffer);
}

// This PD holds no versioned data: a pull is accepted and answered with nothing.
void pdBravo_PD_Manager__Send_Versioned_Data(ECOA__uint32 /*pdID*/) {}
void pdBravo_PD_Manager__Send_Single_Versioned_Data(ECOA__uint32 /*euid*/) {}

void pdBravo_PD_Manager__Check_PDs(void) {
    ECOA__hr_time now;
    ECOA_get_relative_local_time(&now);
    for (auto& row : pdBravo_pdAvailabilityList) {
        const ECOA__uint32 pdID = row.pdID;
        // Whole seconds only: a peer goes down once its last announcement is more than 5
        // and at most 6 seconds old.
        if (pdID != OWN_PD_ID && row.pdStatus == PD_STATUS_UP &&
            now.seconds > row.timestampSeconds + PD_TIMEOUT_SECONDS) {
            logContainerLevelLine("PD Timeout for PD %d\n", static_cast<int>(pdID));
            pdBravo_PD_Manager__Set_PD_Status(pdID, PD_STATUS_DOWN);
        }
    }
}
