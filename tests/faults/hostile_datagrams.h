// Random, truncated and structurally hostile datagrams for the flood scenario: every kind that
// a receiver of ELI fragments must refuse or ignore, from pure noise to well-formed messages
// that name nothing it knows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace faults {

enum class HostileKind : std::size_t {
    Noise,              // random bytes of random length, random transport header
    Empty,              // no bytes at all
    ShorterThanHeader,  // 1 to 3 bytes
    HeaderFieldsCut,    // BEGIN-END with the mark but fewer than 16 header bytes
    NoMark,             // BEGIN or BEGIN-END whose content does not start with the mark
    PayloadSizeLies,    // BEGIN-END whose payloadSize is not what it carries
    PayloadSizeHuge,    // BEGIN-END with payloadSize above one fragment
    ShortBegin,         // BEGIN with the mark but not of full size
    FullBegin,          // full-size BEGIN with any payloadSize, on any slot: never finished
    StrayPiece,         // MIDDLE or END of any size, on any slot
    UnknownDomain,      // a whole message of a domain other than 1 and 2
    UnknownPlatformId,  // platform message of an ID outside 1 to 4
    UnknownOperation,   // UNKNOWN_OPERATION
    PlatformFieldCut,   // PLATFORM_STATUS or VERSIONED_DATA_PULL with under 4 payload bytes
    VersionedDataPull,  // a pull for some item: accepted, nothing to send
    StrangerStatus,     // status of, or status request from, a PD that is not in the list
    UnknownServiceUid,  // service message of an operation nobody offers
    CountedTextLies,    // Pluck answer whose text count exceeds what it carries
    StaleAnswer,        // well-formed Pluck answer for a sequence number never handed out
    Count
};

inline constexpr std::size_t HOSTILE_KINDS = static_cast<std::size_t>(HostileKind::Count);

//! \brief Short name of a kind, for the summary lines.
const char* hostile_kind_name(HostileKind kind);

//! \brief Makes one hostile datagram after another from a seed (the same seed, the same
//! sequence).  Well-formed status messages of the deployment's own PDs are never made: a peer
//! is entitled to send those, and they change what the PD may do by design.
class HostileDatagrams {
  public:
    //! \brief `pluckUids`: the service-operation UIDs that the receivers know, so that
    //! hostile answers reach their decoding.
    HostileDatagrams(std::uint64_t seed, std::vector<std::uint32_t> pluckUids);
    //! \brief Never makes the kind called `name` (hostile_kind_name); false if none is.
    bool leave_out(const std::string& name);

    //! \brief Fills `out` with the next datagram and returns its kind.
    HostileKind next(std::vector<unsigned char>& out);

  private:
    std::uint64_t random();
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); }
    bool rare();  // true now and then: a large datagram of a kind that is mostly small
    void noise(std::vector<unsigned char>& out, std::size_t from);
    void transport(std::vector<unsigned char>& out, unsigned char part);
    void eli(std::vector<unsigned char>& out, unsigned char domain, std::uint32_t logicalPlatform,
             std::uint32_t id, std::uint32_t payloadSize, std::uint32_t sequenceNumber);
    void whole(std::vector<unsigned char>& out, unsigned char domain, std::uint32_t logicalPlatform,
               std::uint32_t id, std::uint32_t sequenceNumber,
               const std::vector<unsigned char>& payload);

    std::uint64_t state_;
    std::vector<std::uint32_t> pluckUids_;
    std::vector<HostileKind> table_;  // kinds weighted by how often each is drawn
};

}  // namespace faults
