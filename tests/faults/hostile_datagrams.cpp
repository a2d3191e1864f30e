// The hostile datagrams of the flood: each kind built byte by byte, so that a receiver meets
// every refusal path of reassembly and dispatch, and the noise in between.
#include "hostile_datagrams.h"

#include <algorithm>
#include <utility>

#include "ELI_Message.h"
#include "deployment_table.h"
#include "fragment.h"

namespace faults {

namespace {

// Draws hostile datagrams from a seeded generator, one per call of next(), with the frequency of
// each kind set by its weight. The constructor unrolls the weights into a lookup table,
// leave_out() thins that table before drawing starts, and next() picks an entry and builds its
// bytes in the caller's buffer. Each build works in layers: size the buffer, fill it with noise,
// then write the transport and ELI header fields over it. Every random choice advances one shared
// state, so a seed replays its sequence only while the draws stay the same.
struct Weighted {
    HostileKind kind;
    unsigned weight;
    const char* name;
};

// How often each kind is drawn, out of the sum.  Full-size BEGINs are rare: each is 64 KB on
// the wire, and a hundred a second already keep the reassembly budget (64 such messages)
// full while each waits out its second.
constexpr Weighted KINDS[HOSTILE_KINDS] = {
    {HostileKind::Noise, 240, "noise"},
    {HostileKind::Empty, 16, "empty"},
    {HostileKind::ShorterThanHeader, 40, "short"},
    {HostileKind::HeaderFieldsCut, 40, "header-cut"},
    {HostileKind::NoMark, 40, "no-mark"},
    {HostileKind::PayloadSizeLies, 80, "size-lies"},
    {HostileKind::PayloadSizeHuge, 40, "size-huge"},
    {HostileKind::ShortBegin, 40, "short-begin"},
    {HostileKind::FullBegin, 1, "full-begin"},
    {HostileKind::StrayPiece, 60, "stray-piece"},
    {HostileKind::UnknownDomain, 40, "domain"},
    {HostileKind::UnknownPlatformId, 40, "platform-id"},
    {HostileKind::UnknownOperation, 16, "unknown-op"},
    {HostileKind::PlatformFieldCut, 40, "field-cut"},
    {HostileKind::VersionedDataPull, 16, "pull"},
    {HostileKind::StrangerStatus, 24, "stranger-status"},
    {HostileKind::UnknownServiceUid, 40, "service-uid"},
    {HostileKind::CountedTextLies, 80, "count-lies"},
    {HostileKind::StaleAnswer, 40, "stale-answer"},
};

// Sizes of the noise: mostly small, now and then (one in RARE) up to a full fragment; the
// flood's rate is in datagrams, and large ones would only make it a bandwidth test.
constexpr std::uint32_t NOISE_SMALL = 600;
constexpr std::uint32_t RARE = 128;
// Sequence numbers of stale answers: far above any a PD hands out in a test's lifetime
// (20 a second from 1), so that none can match a pending request by chance.
constexpr std::uint32_t STALE_SEQUENCE_FLOOR = 0x80000000u;
// PD ids from this one up are in no PD availability list: one above the deployment's
// greatest (the peers' and every client's of the table).
constexpr std::uint32_t first_stranger_pd() {
    std::uint32_t top = std::max(deployment::PF_MANAGER_PD_ID, deployment::DBSERVER_PD_ID);
    for (const auto& c : deployment::clients) {
        top = std::max(top, c.OWN_PD_ID);
    }
    return top + 1;
}
constexpr std::uint32_t FIRST_STRANGER_PD = first_stranger_pd();

// Writes four bytes in place and does not grow `out`: the caller must have sized it to at least at
// + 4.
void put_u32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v) {
    ELI_write_u32(out.data() + at, v);
}

}  // namespace

// Searches by kind rather than indexing, so the rows of KINDS need not follow the order of the
// enum. Count has no row and yields "?".
const char* hostile_kind_name(HostileKind kind) {
    for (const auto& k : KINDS) {
        if (k.kind == kind) {
            return k.name;
        }
    }
    return "?";
}

// The + 1 matters for seed 0: an xorshift state of zero would stay zero for good, and every draw
// with it.
HostileDatagrams::HostileDatagrams(std::uint64_t seed, std::vector<std::uint32_t> pluckUids)
    : state_(seed * 0x9E3779B97F4A7C15ull + 1), pluckUids_(std::move(pluckUids)) {
    for (const auto& k : KINDS) {
        // One entry per unit of weight, 933 in all, so a uniform index gives a weighted draw:
        // Noise holds 240 of them, about 26 %.
        table_.insert(table_.end(), k.weight, k.kind);
    }
    // next() reads pluckUids_[0] and takes a remainder by the list's size, so the list must hold
    // at least one entry.
    if (pluckUids_.empty()) {
        pluckUids_.push_back(0);
    }
}

// The remaining kinds keep their proportions and share the freed draws. False also comes back when
// the last kind has just been removed: next() must not be called then, since it would take a
// remainder by the empty table's size. Leaving out the same name twice is harmless.
bool HostileDatagrams::leave_out(const std::string& name) {
    for (const auto& k : KINDS) {
        if (name == k.name) {
            table_.erase(std::remove(table_.begin(), table_.end(), k.kind), table_.end());
            return !table_.empty();
        }
    }
    return false;
}

// Adding or removing a single draw anywhere shifts every later datagram of the same seed.
std::uint64_t HostileDatagrams::random() {
    // xorshift64*: fast, and plenty for noise.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    // Only the returned value is multiplied; state_ keeps the plain xorshift sequence.
    return state_ * 0x2545F4914F6CDD1Dull;
}

// True for about one draw in 128, and it uses up a draw whatever the result.
bool HostileDatagrams::rare() {
    return below(RARE) == 0;
}

// Overwrites everything from `from` to the end, so header fields must be written after it, or
// `from` must lie behind them. With `from` at the end it does nothing.
void HostileDatagrams::noise(std::vector<unsigned char>& out, std::size_t from) {
    for (std::size_t i = from; i < out.size(); ++i) {
        out[i] = static_cast<unsigned char>(random());
    }
}

// Needs at least four bytes in `out`. The part bits are kept as given; the mask confines the
// random bits to the platform id.
void HostileDatagrams::transport(std::vector<unsigned char>& out, unsigned char part) {
    // Any platform id and channel id: every reassembly slot is a target.
    out[0] = static_cast<unsigned char>(part | (random() & FRAGMENT_PLATFORM_ID_MASK));
    out[1] = static_cast<unsigned char>(random());
    out[2] = static_cast<unsigned char>(random());
    out[3] = static_cast<unsigned char>(random());
}

void HostileDatagrams::eli(std::vector<unsigned char>& out, unsigned char domain,
                           std::uint32_t logicalPlatform, std::uint32_t id,
                           std::uint32_t payloadSize, std::uint32_t sequenceNumber) {
    const std::size_t h = TRANSPORT_HEADER_SIZE;
    out[h + 0] = 0xEC;
    out[h + 1] = 0x0A;
    // One header in eight gets a random version byte, so the other fields are mostly met behind
    // the expected version.
    out[h + 2] = below(8) == 0 ? static_cast<unsigned char>(random()) : ELI_VERSION;
    out[h + 3] = domain;
    put_u32(out, h + 4, logicalPlatform);
    put_u32(out, h + 8, id);
    put_u32(out, h + 12, payloadSize);
    put_u32(out, h + 16, sequenceNumber);
}

// Builds a single-fragment message whose payloadSize is true, so that a refusal comes from what
// the message says and not from its framing. It replaces the old content of `out`; callers that
// want a random payload pass one of the right length and run noise() from the end of the headers
// afterwards.
void HostileDatagrams::whole(std::vector<unsigned char>& out, unsigned char domain,
                             std::uint32_t logicalPlatform, std::uint32_t id,
                             std::uint32_t sequenceNumber,
                             const std::vector<unsigned char>& payload) {
    out.assign(TRANSPORT_HEADER_SIZE + ELI_HEADER_SIZE + payload.size(), 0);
    transport(out, FRAGMENT_BEGIN_END);
    eli(out, domain, logicalPlatform, id, static_cast<std::uint32_t>(payload.size()),
        sequenceNumber);
    std::copy(payload.begin(), payload.end(),
              out.begin() + TRANSPORT_HEADER_SIZE + ELI_HEADER_SIZE);
}

HostileKind HostileDatagrams::next(std::vector<unsigned char>& out) {
    const HostileKind kind = table_[below(static_cast<std::uint32_t>(table_.size()))];
    const std::size_t content = TRANSPORT_HEADER_SIZE;
    const std::size_t full = TRANSPORT_HEADER_SIZE + ELI_HEADER_SIZE;
    std::vector<unsigned char> payload;
    switch (kind) {
        case HostileKind::Noise:
            out.resize(rare() ? below(FRAGMENT_SIZE + 1) : below(NOISE_SMALL));
            noise(out, 0);
            break;
        case HostileKind::Empty:
            out.clear();
            break;
        case HostileKind::ShorterThanHeader:
            out.resize(1 + below(TRANSPORT_HEADER_SIZE - 1));
            noise(out, 0);
            break;
        case HostileKind::HeaderFieldsCut:
            out.resize(content + 2 + below(14));
            noise(out, 0);
            transport(out, FRAGMENT_BEGIN_END);
            out[content] = 0xEC;
            out[content + 1] = 0x0A;
            break;
        case HostileKind::NoMark:
            out.resize(rare() ? FRAGMENT_SIZE : full + below(NOISE_SMALL));
            noise(out, 0);
            transport(out, out.size() == FRAGMENT_SIZE ? FRAGMENT_BEGIN : FRAGMENT_BEGIN_END);
            if (out[content] == 0xEC && out[content + 1] == 0x0A) {
                out[content + 1] = 0x0B;
            }
            break;
        case HostileKind::PayloadSizeLies: {
            out.resize(full + below(NOISE_SMALL));
            noise(out, 0);
            transport(out, FRAGMENT_BEGIN_END);
            const auto carried = static_cast<std::uint32_t>(out.size() - full);
            std::uint32_t said = below(PAYLOAD_SIZE);
            if (said == carried) {
                ++said;
            }
            eli(out, static_cast<unsigned char>(1 + below(2)), below(FIRST_STRANGER_PD),
                pluckUids_[0], said, below(1000));
            break;
        }
        case HostileKind::PayloadSizeHuge:
            out.resize(full + below(NOISE_SMALL));
            noise(out, 0);
            transport(out, FRAGMENT_BEGIN_END);
            eli(out, static_cast<unsigned char>(1 + below(2)), below(FIRST_STRANGER_PD),
                pluckUids_[0], PAYLOAD_SIZE - 1 + below(0xFFFFFFFFu - PAYLOAD_SIZE), below(1000));
            break;
        case HostileKind::ShortBegin:
            out.resize(content + 2 + below(rare() ? PAYLOAD_SIZE - 2 : NOISE_SMALL));
            noise(out, 0);
            transport(out, FRAGMENT_BEGIN);
            out[content] = 0xEC;
            out[content + 1] = 0x0A;
            break;
        case HostileKind::FullBegin:
            // Noise after the header costs time at this size; the checks read only the header.
            out.assign(FRAGMENT_SIZE, 0x5A);
            transport(out, FRAGMENT_BEGIN);
            eli(out, static_cast<unsigned char>(1 + below(2)), below(FIRST_STRANGER_PD),
                pluckUids_[0],
                below(2) == 0 ? PAYLOAD_SIZE + below(4 * PAYLOAD_SIZE)
                              : static_cast<std::uint32_t>(random()),
                below(1000));
            break;
        case HostileKind::StrayPiece:
            out.resize(content + (rare() ? PAYLOAD_SIZE : below(NOISE_SMALL)));
            noise(out, 0);
            transport(out, below(2) == 0 ? FRAGMENT_MIDDLE : FRAGMENT_END);
            break;
        case HostileKind::UnknownDomain: {
            unsigned char domain = static_cast<unsigned char>(random());
            if (domain == ELI_DOMAIN_SERVICE_OPERATION || domain == ELI_DOMAIN_PLATFORM) {
                domain = 0;
            }
            payload.resize(below(64));
            whole(out, domain, below(FIRST_STRANGER_PD), static_cast<std::uint32_t>(random()),
                  below(1000), payload);
            noise(out, full);
            break;
        }
        case HostileKind::UnknownPlatformId:
            payload.resize(below(16));
            whole(out, ELI_DOMAIN_PLATFORM, below(FIRST_STRANGER_PD),
                  below(2) == 0 ? 0 : VERSIONED_DATA_PULL + 1 + below(0xFFFFFFF0u), 0, payload);
            noise(out, full);
            break;
        case HostileKind::UnknownOperation:
            payload.resize(4);
            whole(out, ELI_DOMAIN_PLATFORM, below(FIRST_STRANGER_PD), UNKNOWN_OPERATION, 0,
                  payload);
            noise(out, full);
            break;
        case HostileKind::PlatformFieldCut:
            payload.resize(below(4));
            whole(out, ELI_DOMAIN_PLATFORM, below(FIRST_STRANGER_PD),
                  below(2) == 0 ? PLATFORM_STATUS : VERSIONED_DATA_PULL, 0, payload);
            noise(out, full);
            break;
        case HostileKind::VersionedDataPull:
            payload.resize(4);
            whole(out, ELI_DOMAIN_PLATFORM, below(FIRST_STRANGER_PD), VERSIONED_DATA_PULL, 0,
                  payload);
            noise(out, full);
            break;
        case HostileKind::StrangerStatus: {
            const std::uint32_t stranger = FIRST_STRANGER_PD + below(0xFFFFFFF0u);
            if (below(2) == 0) {
                payload.resize(8);
                whole(out, ELI_DOMAIN_PLATFORM, stranger, PLATFORM_STATUS, 0, payload);
                noise(out, full);
            } else {
                whole(out, ELI_DOMAIN_PLATFORM, stranger, PLATFORM_STATUS_REQUEST, 0, payload);
            }
            break;
        }
        case HostileKind::UnknownServiceUid: {
            std::uint32_t uid = static_cast<std::uint32_t>(random());
            for (auto known : pluckUids_) {
                if (uid == known) {
                    ++uid;
                }
            }
            payload.resize(4 + below(64));
            whole(out, ELI_DOMAIN_SERVICE_OPERATION, 1, uid, below(1000), payload);
            noise(out, full);
            break;
        }
        case HostileKind::CountedTextLies: {
            payload.resize(below(2) == 0 ? below(4) : 4 + below(NOISE_SMALL));
            whole(out, ELI_DOMAIN_SERVICE_OPERATION, 1,
                  pluckUids_[below(static_cast<std::uint32_t>(pluckUids_.size()))],
                  STALE_SEQUENCE_FLOOR + below(0x7FFFFFFEu), payload);
            noise(out, full);
            if (payload.size() >= 4) {
                // A count beyond the carried characters, sometimes beyond any sql__string.
                const auto carried = static_cast<std::uint32_t>(payload.size() - 4);
                put_u32(out, full,
                        below(2) == 0 ? carried + 1 + below(65536) : 0xFFFFFFFFu - below(1000));
            }
            break;
        }
        case HostileKind::StaleAnswer: {
            const std::uint32_t characters = below(64);
            payload.assign(4 + characters, 'x');
            ELI_write_u32(payload.data(), characters);
            whole(out, ELI_DOMAIN_SERVICE_OPERATION, 1,
                  pluckUids_[below(static_cast<std::uint32_t>(pluckUids_.size()))],
                  STALE_SEQUENCE_FLOOR + below(0x7FFFFFFEu), payload);
            break;
        }
        case HostileKind::Count:
            break;
    }
    return kind;
}

}  // namespace faults
