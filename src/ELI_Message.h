// The ELI header, the platform messages and their wire layout.  Every message between PDs
// is a 20-byte big-endian header followed by payloadSize payload bytes.
#pragma once

#include <cstddef>

#include "ECOA.h"
#include "ELI_Header_View.h"

typedef ECOA__uint8 ELI_Message__Version;
typedef ECOA__uint8 ELI_Message__Domain;

inline constexpr ECOA__uint16 ELI_ECOA_MARK = 0xEC0A;
inline constexpr ELI_Message__Version ELI_VERSION = 2;
inline constexpr ELI_Message__Domain ELI_DOMAIN_SERVICE_OPERATION = 1;
inline constexpr ELI_Message__Domain ELI_DOMAIN_PLATFORM = 2;
inline constexpr unsigned int ELI_HEADER_SIZE = 20;

// The 20-byte header.  Its fields hold wire byte order; ELI_Header_View reads them and
// ELI_write_header writes them.
struct ELIHeader {
    ECOA__uint16 ecoaMark;
    ELI_Message__Version version;
    ELI_Message__Domain domain;
    ECOA__uint32 logicalPlatform;
    ECOA__uint32 ID;
    ECOA__uint32 payloadSize;
    ECOA__uint32 sequenceNumber;
};
static_assert(sizeof(ELIHeader) == ELI_HEADER_SIZE);

// Availability of a PD.  Received values other than 0 and 1 are stored as received.
typedef ECOA__uint32 ELI_Message__PlatformStatus;
inline constexpr ELI_Message__PlatformStatus PD_STATUS_DOWN = 0;
inline constexpr ELI_Message__PlatformStatus PD_STATUS_UP = 1;

// Platform message IDs (header ID with domain 2).
enum ELI_Message__PlatformMessageID : ECOA__uint32 {
    PLATFORM_STATUS = 1,
    PLATFORM_STATUS_REQUEST = 2,
    UNKNOWN_OPERATION = 3,
    VERSIONED_DATA_PULL = 4,
};

inline constexpr ECOA__uint32 VERSIONED_DATA_ALL_ITEMS = 0xFFFFFFFF;

struct PlatformStatus {
    ELI_Message__PlatformStatus status;
    ECOA__uint32 deploymentID;
};
struct DeploymentChangeRequest {
    ECOA__uint32 deploymentID;
};
struct DeploymentChangeRequestAck {
    ECOA__uint32 status;
};
struct VersionedDataPull {
    ECOA__uint32 euid;
};
struct UnknownOperation {
    ECOA__uint32 euid;
};
union PlatformELIPayload {
    PlatformStatus platformStatus;
    DeploymentChangeRequest deploymentChangeRequest;
    DeploymentChangeRequestAck deploymentChangeRequestAck;
    VersionedDataPull versionedDataPull;
    UnknownOperation unknownOperation;
};

inline constexpr unsigned int ELI_PLATFORM_STATUS_MESSAGE_SIZE = 28;
inline constexpr unsigned int ELI_VERSIONED_DATA_PULL_MESSAGE_SIZE = 24;

//! \brief Fills `header` with the given fields in wire byte order (mark 0xEC0A, version 2).
void ELI_fill_header(ELIHeader* header, ELI_Message__Domain domain, ECOA__uint32 logicalPlatform,
                     ECOA__uint32 id, ECOA__uint32 payloadSize, ECOA__uint32 sequenceNumber);

//! \brief Builds the 28-byte PLATFORM_STATUS message of PD `senderPdId` in `buffer`.
void ELI_build_platform_status(unsigned char* buffer, ECOA__uint32 senderPdId,
                               ELI_Message__PlatformStatus status, ECOA__uint32 deploymentId);

//! \brief Builds the 24-byte VERSIONED_DATA_PULL message of PD `senderPdId` in `buffer`.
void ELI_build_versioned_data_pull(unsigned char* buffer, ECOA__uint32 senderPdId,
                                   ECOA__uint32 euid);
