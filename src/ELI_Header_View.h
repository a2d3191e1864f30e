// The one reader and writer of the two headers on the wire: the 20-byte ELI header in front
// of every message and the 4-byte transport header in front of every fragment.  Fields sit
// at named offsets and are big-endian; the views read each field where it lies, so a buffer
// need only hold the fields that are asked for.
#pragma once

#include "ECOA.h"

struct ELIHeader;

//! \brief Reads a big-endian unsigned 16-bit number at p.
ECOA__uint16 ELI_read_u16(const unsigned char* p);
//! \brief Reads a big-endian unsigned 32-bit number at p.
ECOA__uint32 ELI_read_u32(const unsigned char* p);
//! \brief Writes v big-endian at p.
void ELI_write_u16(unsigned char* p, ECOA__uint16 v);
//! \brief Writes v big-endian at p.
void ELI_write_u32(unsigned char* p, ECOA__uint32 v);

// Offsets of the ELI header's fields.
inline constexpr unsigned int ELI_MARK_OFFSET = 0;
inline constexpr unsigned int ELI_VERSION_OFFSET = 2;
inline constexpr unsigned int ELI_DOMAIN_OFFSET = 3;
inline constexpr unsigned int ELI_LOGICAL_PLATFORM_OFFSET = 4;
inline constexpr unsigned int ELI_ID_OFFSET = 8;
inline constexpr unsigned int ELI_PAYLOAD_SIZE_OFFSET = 12;
inline constexpr unsigned int ELI_SEQUENCE_NUMBER_OFFSET = 16;

//! \brief The fields of an ELI header lying at `bytes`, in host byte order.
class ELI_Header_View {
  public:
    explicit ELI_Header_View(const unsigned char* bytes) : bytes_(bytes) {}
    //! \brief Over a header kept as its struct, whose fields hold wire byte order.
    explicit ELI_Header_View(const ELIHeader* header)
        : bytes_(reinterpret_cast<const unsigned char*>(header)) {}

    ECOA__uint16 mark() const { return ELI_read_u16(bytes_ + ELI_MARK_OFFSET); }
    ECOA__uint8 version() const { return bytes_[ELI_VERSION_OFFSET]; }
    ECOA__uint8 domain() const { return bytes_[ELI_DOMAIN_OFFSET]; }
    ECOA__uint32 logicalPlatform() const {
        return ELI_read_u32(bytes_ + ELI_LOGICAL_PLATFORM_OFFSET);
    }
    ECOA__uint32 id() const { return ELI_read_u32(bytes_ + ELI_ID_OFFSET); }
    ECOA__uint32 payloadSize() const { return ELI_read_u32(bytes_ + ELI_PAYLOAD_SIZE_OFFSET); }
    ECOA__uint32 sequenceNumber() const {
        return ELI_read_u32(bytes_ + ELI_SEQUENCE_NUMBER_OFFSET);
    }

  private:
    const unsigned char* bytes_;
};

//! \brief Writes a whole ELI header at `bytes` (mark 0xEC0A, version 2, then the fields).
void ELI_write_header(unsigned char* bytes, ECOA__uint8 domain, ECOA__uint32 logicalPlatform,
                      ECOA__uint32 id, ECOA__uint32 payloadSize, ECOA__uint32 sequenceNumber);

// Offsets of the transport header's fields: platform id and part share the first byte.
inline constexpr unsigned int FRAGMENT_PLATFORM_AND_PART_OFFSET = 0;
inline constexpr unsigned int FRAGMENT_CHANNEL_OFFSET = 1;
inline constexpr unsigned int FRAGMENT_COUNTER_OFFSET = 2;

//! \brief The fields of a transport header lying at `bytes`.
class Fragment_Header_View {
  public:
    explicit Fragment_Header_View(const unsigned char* bytes) : bytes_(bytes) {}

    //! \brief FRAGMENT_BEGIN, _MIDDLE, _END or _BEGIN_END.
    unsigned char part() const;
    unsigned char platformId() const;
    unsigned char channelId() const { return bytes_[FRAGMENT_CHANNEL_OFFSET]; }
    ECOA__uint16 counter() const { return ELI_read_u16(bytes_ + FRAGMENT_COUNTER_OFFSET); }

  private:
    const unsigned char* bytes_;
};

//! \brief Writes a transport header at `bytes`: `platformAndPart` is the platform id or-ed
//! with its part.
void Fragment_write_header(unsigned char* bytes, unsigned char platformAndPart,
                           unsigned char channelId, ECOA__uint16 counter);
