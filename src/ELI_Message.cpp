// Building and reading the ELI header and the platform messages.
#include "ELI_Message.h"

// Lays out ELI headers and platform messages in the caller's memory, header first, then big-endian
// payload words; the caller must provide room for the whole message.
void ELI_fill_header(ELIHeader* header, ELI_Message__Domain domain, ECOA__uint32 logicalPlatform,
                     ECOA__uint32 id, ECOA__uint32 payloadSize, ECOA__uint32 sequenceNumber) {
    // The fields add up to the asserted 20 bytes, so there is no padding and each falls on its
    // wire offset.
    ELI_write_header(reinterpret_cast<unsigned char*>(header), domain, logicalPlatform, id,
                     payloadSize, sequenceNumber);
}

void ELI_build_platform_status(unsigned char* buffer, ECOA__uint32 senderPdId,
                               ELI_Message__PlatformStatus status, ECOA__uint32 deploymentId) {
    // The payload size excludes the header: 8 here, 28 bytes in all.
    ELI_write_header(buffer, ELI_DOMAIN_PLATFORM, senderPdId, PLATFORM_STATUS,
                     sizeof(PlatformStatus), 0);
    ELI_write_u32(buffer + ELI_HEADER_SIZE, status);
    ELI_write_u32(buffer + ELI_HEADER_SIZE + 4, deploymentId);
}

void ELI_build_versioned_data_pull(unsigned char* buffer, ECOA__uint32 senderPdId,
                                   ECOA__uint32 euid) {
    ELI_write_header(buffer, ELI_DOMAIN_PLATFORM, senderPdId, VERSIONED_DATA_PULL,
                     sizeof(VersionedDataPull), 0);
    // The only payload word, at bytes 20 to 23.
    ELI_write_u32(buffer + ELI_HEADER_SIZE, euid);
}
