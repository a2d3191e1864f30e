// Building and reading the ELI header and the platform messages.
#include "ELI_Message.h"

#include <arpa/inet.h>

#include <cstring>

ECOA__uint32 ELI_read_u32(const unsigned char* p) {
    return (static_cast<ECOA__uint32>(p[0]) << 24) | (static_cast<ECOA__uint32>(p[1]) << 16) |
           (static_cast<ECOA__uint32>(p[2]) << 8) | static_cast<ECOA__uint32>(p[3]);
}

void ELI_write_u32(unsigned char* p, ECOA__uint32 v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void ELI_fill_header(ELIHeader* header, ELI_Message__Domain domain, ECOA__uint32 logicalPlatform,
                     ECOA__uint32 id, ECOA__uint32 payloadSize, ECOA__uint32 sequenceNumber) {
    header->ecoaMark = htons(ELI_ECOA_MARK);
    header->version = ELI_VERSION;
    header->domain = domain;
    header->logicalPlatform = htonl(logicalPlatform);
    header->ID = htonl(id);
    header->payloadSize = htonl(payloadSize);
    header->sequenceNumber = htonl(sequenceNumber);
}

void ELI_build_platform_status(unsigned char* buffer, ECOA__uint32 senderPdId,
                               ELI_Message__PlatformStatus status, ECOA__uint32 deploymentId) {
    ELIHeader header;
    ELI_fill_header(&header, ELI_DOMAIN_PLATFORM, senderPdId, PLATFORM_STATUS,
                    sizeof(PlatformStatus), 0);
    std::memcpy(buffer, &header, sizeof header);
    ELI_write_u32(buffer + ELI_HEADER_SIZE, status);
    ELI_write_u32(buffer + ELI_HEADER_SIZE + 4, deploymentId);
}

void ELI_build_versioned_data_pull(unsigned char* buffer, ECOA__uint32 senderPdId,
                                   ECOA__uint32 euid) {
    ELIHeader header;
    ELI_fill_header(&header, ELI_DOMAIN_PLATFORM, senderPdId, VERSIONED_DATA_PULL,
                    sizeof(VersionedDataPull), 0);
    std::memcpy(buffer, &header, sizeof header);
    ELI_write_u32(buffer + ELI_HEADER_SIZE, euid);
}
