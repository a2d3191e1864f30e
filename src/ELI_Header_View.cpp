// The wire's big-endian numbers and its two headers, read and written in one place.
#include "ELI_Header_View.h"

#include "ELI_Message.h"
#include "fragment.h"

// Reads and writes big-endian integers at a given address and uses them to fill in the two headers
// at their named offsets. The number helpers work byte by byte, so they need neither alignment nor
// a particular host byte order. Unlike the serialisers they do not advance a pointer, and the
// caller must supply enough bytes.
ECOA__uint16 ELI_read_u16(const unsigned char* p) {
    return static_cast<ECOA__uint16>((p[0] << 8) | p[1]);
}

// Each byte is widened before its shift; otherwise 0x80 << 24 would be computed in int, which
// cannot hold the result.
ECOA__uint32 ELI_read_u32(const unsigned char* p) {
    return (static_cast<ECOA__uint32>(p[0]) << 24) | (static_cast<ECOA__uint32>(p[1]) << 16) |
           (static_cast<ECOA__uint32>(p[2]) << 8) | static_cast<ECOA__uint32>(p[3]);
}

void ELI_write_u16(unsigned char* p, ECOA__uint16 v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void ELI_write_u32(unsigned char* p, ECOA__uint32 v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Writes only the header fields; payloadSize is stored as given, not measured.
void ELI_write_header(unsigned char* bytes, ECOA__uint8 domain, ECOA__uint32 logicalPlatform,
                      ECOA__uint32 id, ECOA__uint32 payloadSize, ECOA__uint32 sequenceNumber) {
    ELI_write_u16(bytes + ELI_MARK_OFFSET, ELI_ECOA_MARK);
    bytes[ELI_VERSION_OFFSET] = ELI_VERSION;
    bytes[ELI_DOMAIN_OFFSET] = domain;
    ELI_write_u32(bytes + ELI_LOGICAL_PLATFORM_OFFSET, logicalPlatform);
    ELI_write_u32(bytes + ELI_ID_OFFSET, id);
    ELI_write_u32(bytes + ELI_PAYLOAD_SIZE_OFFSET, payloadSize);
    ELI_write_u32(bytes + ELI_SEQUENCE_NUMBER_OFFSET, sequenceNumber);
}

// The masked bits are not shifted down, so compare the result with values in the same bit
// position.
unsigned char Fragment_Header_View::part() const {
    return bytes_[FRAGMENT_PLATFORM_AND_PART_OFFSET] & FRAGMENT_PART_MASK;
}

unsigned char Fragment_Header_View::platformId() const {
    return bytes_[FRAGMENT_PLATFORM_AND_PART_OFFSET] & FRAGMENT_PLATFORM_ID_MASK;
}

// platformAndPart must arrive already combined, since part() and platformId() later mask that same
// byte.
void Fragment_write_header(unsigned char* bytes, unsigned char platformAndPart,
                           unsigned char channelId, ECOA__uint16 counter) {
    bytes[FRAGMENT_PLATFORM_AND_PART_OFFSET] = platformAndPart;
    bytes[FRAGMENT_CHANNEL_OFFSET] = channelId;
    ELI_write_u16(bytes + FRAGMENT_COUNTER_OFFSET, counter);
}
