// Reassembly of received fragments into whole ELI messages, one slot per sender
// (platform id, channel id).  Every irregular datagram is logged and dropped.  Unfinished
// messages are bounded: one that waits longer than REASSEMBLY_MAX_AGE for its END is freed,
// and together they hold no more than REASSEMBLY_BUDGET bytes of shared room and, for each
// receive channel, REASSEMBLY_CHANNEL_ROOM bytes of its own.
#include "reassemble.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ELI_Message.h"
#include "copy_alignment.h"
#include "ecoa_log_sink.h"

namespace {

constexpr unsigned int PLATFORM_IDS = 16;
constexpr unsigned int CHANNEL_IDS = 256;
// Bytes of the ELI header that the checks read: the mark and payloadSize.
constexpr unsigned int MARK_BYTES = ELI_MARK_OFFSET + 2;
constexpr unsigned int HEADER_BYTES_READ = ELI_PAYLOAD_SIZE_OFFSET + 4;
// A BEGIN-END's payloadSize must stay below this (so 65503 itself is refused).
constexpr unsigned int BEGIN_END_MAX_PAYLOAD = 65502;

const char* const LINE_SECOND_MESSAGE =
    "reassemble ERROR - received a 2nd message from same sender without completing 1st!\n";
const char* const LINE_BEGIN_NO_MARK =
    "reassemble ERROR - incorrect message format (no ECOA mark in ELI header)\n";
const char* const LINE_BEGIN_SIZE =
    "reassemble ERROR - received a BEGIN message not of full size (65503)\n";
const char* const LINE_MIDDLE_BEFORE_BEGIN = "reassemble ERROR - MIDDLE received before BEGIN\n";
const char* const LINE_MIDDLE_SIZE =
    "reassemble ERROR - received a MIDDLE message not of full size (65503)\n";
const char* const LINE_END_BEFORE_BEGIN = "reassemble ERROR - END received before BEGIN\n";
const char* const LINE_TOTAL_SIZE =
    "reassemble ERROR - Total assembled size does not match expected payload size\n";
const char* const LINE_BEGIN_END_NO_MARK =
    "reassemble ERROR -  incorrect message format (no ECOA mark in ELI header)\n";
const char* const LINE_BEGIN_END_PAYLOAD =
    "reassemble ERROR -  received a BEGIN-END message with payload size > 65503\n";
const char* const LINE_BEGIN_END_MISMATCH =
    "reassemble ERROR -  message size received is not the same as ELI Header payload size\n";
// Datagrams that the buffers cannot hold or the checks cannot read.
const char* const LINE_SHORT_DATAGRAM =
    "reassemble ERROR - datagram shorter than the transport header\n";
const char* const LINE_BEGIN_SHORT =
    "reassemble ERROR - received a BEGIN message too short to hold the ECOA mark\n";
const char* const LINE_BEGIN_END_SHORT =
    "reassemble ERROR - received a BEGIN-END message shorter than its ELI header fields (16)\n";
const char* const LINE_BEGIN_FITS_ONE =
    "reassemble ERROR - received a BEGIN message whose payload size fits in one fragment\n";
// Written from the limits once; a plain block, as receive threads may log while the
// process ends.
const char* line_begin_too_large() {
    static const struct Text {
        char text[96];
        Text() : text{} {
            std::snprintf(text, sizeof text,
                          "reassemble ERROR - received a BEGIN message larger than %u fragments "
                          "(%u)\n",
                          ELI_MAX_FRAGMENTS_PER_MESSAGE, ELI_MAX_MESSAGE_SIZE);
        }
    } line;
    return line.text;
}
const char* const LINE_MIDDLE_OVERRUN =
    "reassemble ERROR - received a MIDDLE message beyond the expected message size\n";
// Bounds of the unfinished messages.
const char* const LINE_OVER_BUDGET =
    "reassemble ERROR - BEGIN dropped: unfinished messages would hold more than "
    "4194304 bytes\n";
static_assert(REASSEMBLY_BUDGET == 4194304, "the line above names the budget");

ELI_payload messages[PLATFORM_IDS][CHANNEL_IDS];

// Every assembling slot, with the time of its BEGIN and the receive channel it came on.  The
// total bounds their number: each holds a buffer of more than one fragment's content.
constexpr unsigned int MAX_ASSEMBLING = REASSEMBLY_TOTAL / (PAYLOAD_SIZE + 1) + 1;
// The receive channel of reassemble(): the shared room only.
constexpr unsigned int NO_CHANNEL = REASSEMBLY_CHANNELS;
struct Assembling {
    unsigned int platformId;
    unsigned int channelId;
    unsigned int receiveChannel;
    std::chrono::steady_clock::time_point began;
};
Assembling assembling[MAX_ASSEMBLING];
unsigned int assemblingCount = 0;
std::uint64_t heldBytes = 0;  // the buffers of every assembling slot together
// The bytes of each receive channel's BEGINs, and of reassemble()'s at NO_CHANNEL.
std::uint64_t channelBytes[REASSEMBLY_CHANNELS + 1] = {};

// What bytes `held` of receive channel `rc` take of the shared room.
std::uint64_t shared_part(unsigned int rc, std::uint64_t held) {
    const std::uint64_t own = rc == NO_CHANNEL ? 0 : REASSEMBLY_CHANNEL_ROOM;
    return held > own ? held - own : 0;
}

// The shared room in use: every channel's bytes beyond its own room.
std::uint64_t shared_in_use() {
    std::uint64_t used = 0;
    for (unsigned int rc = 0; rc <= NO_CHANNEL; ++rc) {
        used += shared_part(rc, channelBytes[rc]);
    }
    return used;
}

// Whether `expected` more bytes on receive channel `rc` fit its own room and the shared one.
bool room_for(unsigned int rc, std::uint64_t expected) {
    const std::uint64_t more =
        shared_part(rc, channelBytes[rc] + expected) - shared_part(rc, channelBytes[rc]);
    return shared_in_use() + more <= REASSEMBLY_BUDGET;
}

// Proper senders never share a slot, but a hostile one may reach both receive threads with
// the same (platform id, channel id), and the bounds look at every slot: one lock for the
// table, held for one datagram, never while logging.
std::mutex tableLock;

std::chrono::steady_clock::time_point steady_now() {
    return std::chrono::steady_clock::now();
}
std::atomic<ReassembleClock> clock_now{&steady_now};

// The lines of one call, logged once the table's lock is released: at most one per slot
// freed for its age, and two of the datagram's own.
struct Lines {
    struct Stale {
        unsigned int platformId;
        unsigned int channelId;
        long long waitedMs;
    };
    const char* text[2] = {nullptr, nullptr};
    unsigned int count = 0;
    Stale stale[MAX_ASSEMBLING];
    unsigned int staleCount = 0;
    void add(const char* line) { text[count++] = line; }
};

void log_line(const char* line) {
    char buffer[128];
    const std::size_t length = std::strlen(line);
    std::memcpy(buffer, line, length + 1);
    logGenericContainerLevelMessage(buffer, static_cast<int>(length), LOG_LEVEL_CONTAINER_LEVEL_1);
}

// Heap exhaustion leaves nothing sensible to do: the process ends, without a line.  The block
// starts on a cache line, so that the copy of a fragment into it is never the slow kind.
unsigned char* take_block(std::uint64_t size) {
    void* block = alloc_copy_aligned(static_cast<std::size_t>(size));
    if (block == nullptr) {
        std::exit(1);
    }
    return static_cast<unsigned char*>(block);
}

// Forgets the slot's entry among the assembling ones, with its bytes.
void untrack(unsigned int platformId, unsigned int channelId, const ELI_payload& slot) {
    for (unsigned int i = 0; i < assemblingCount; ++i) {
        if (assembling[i].platformId == platformId && assembling[i].channelId == channelId) {
            channelBytes[assembling[i].receiveChannel] -= slot.expectedELISize;
            assembling[i] = assembling[--assemblingCount];
            heldBytes -= slot.expectedELISize;
            return;
        }
    }
}

void empty(ELI_payload& slot) {
    slot.message = nullptr;
    slot.currentMessageSize = 0;
    slot.expectedELISize = 0;
}

void release(unsigned int platformId, unsigned int channelId) {
    ELI_payload& slot = messages[platformId][channelId];
    if (slot.message != nullptr) {
        untrack(platformId, channelId, slot);
    }
    std::free(slot.message);
    empty(slot);
}

bool stale(const Assembling& a, std::chrono::steady_clock::time_point now) {
    return now - a.began > REASSEMBLY_MAX_AGE;
}

void free_stale_at(unsigned int i, std::chrono::steady_clock::time_point now, Lines& lines) {
    const Assembling a = assembling[i];
    lines.stale[lines.staleCount++] = {
        a.platformId, a.channelId,
        std::chrono::duration_cast<std::chrono::milliseconds>(now - a.began).count()};
    release(a.platformId, a.channelId);
}

// Frees every unfinished message that has waited too long (on a BEGIN: it needs the room).
void free_all_stale(std::chrono::steady_clock::time_point now, Lines& lines) {
    for (unsigned int i = 0; i < assemblingCount;) {
        if (stale(assembling[i], now)) {
            free_stale_at(i, now, lines);  // moves the last entry to i
        } else {
            ++i;
        }
    }
}

// Frees the slot's own unfinished message if it has waited too long.
void free_if_stale(unsigned int platformId, unsigned int channelId,
                   std::chrono::steady_clock::time_point now, Lines& lines) {
    if (messages[platformId][channelId].message == nullptr) {
        return;
    }
    for (unsigned int i = 0; i < assemblingCount; ++i) {
        if (assembling[i].platformId == platformId && assembling[i].channelId == channelId) {
            if (stale(assembling[i], now)) {
                free_stale_at(i, now, lines);
            }
            return;
        }
    }
}

bool mark_present(const unsigned char* content) {
    return ELI_Header_View(content).mark() == ELI_ECOA_MARK;
}

void on_begin(unsigned int receiveChannel, unsigned int platformId, unsigned int channelId,
              const unsigned char* content, unsigned int contentSize,
              std::chrono::steady_clock::time_point now, Lines& lines) {
    ELI_payload& slot = messages[platformId][channelId];
    if (slot.message != nullptr) {
        release(platformId, channelId);
        lines.add(LINE_SECOND_MESSAGE);
    }
    if (contentSize < MARK_BYTES) {
        lines.add(LINE_BEGIN_SHORT);
        return;
    }
    if (!mark_present(content)) {
        lines.add(LINE_BEGIN_NO_MARK);
        return;
    }
    if (contentSize != PAYLOAD_SIZE) {
        lines.add(LINE_BEGIN_SIZE);
        return;
    }
    // 64-bit so that a payloadSize near 4 GB cannot wrap to a small buffer.
    const std::uint64_t expected =
        std::uint64_t{ELI_Header_View(content).payloadSize()} + ELI_HEADER_SIZE;
    if (expected <= PAYLOAD_SIZE) {
        lines.add(LINE_BEGIN_FITS_ONE);
        return;
    }
    if (expected > REASSEMBLY_MAX_MESSAGE_SIZE) {
        lines.add(line_begin_too_large());
        return;
    }
    if (!room_for(receiveChannel, expected)) {
        lines.add(LINE_OVER_BUDGET);
        return;
    }
    slot.message = take_block(expected);
    std::memcpy(slot.message, content, PAYLOAD_SIZE);
    slot.currentMessageSize = PAYLOAD_SIZE;
    slot.expectedELISize = static_cast<unsigned int>(expected);
    assembling[assemblingCount++] = {platformId, channelId, receiveChannel, now};
    heldBytes += expected;
    channelBytes[receiveChannel] += expected;
}

void on_middle(unsigned int platformId, unsigned int channelId, const unsigned char* content,
               unsigned int contentSize, Lines& lines) {
    ELI_payload& slot = messages[platformId][channelId];
    if (slot.message == nullptr) {
        lines.add(LINE_MIDDLE_BEFORE_BEGIN);
        return;
    }
    if (contentSize != PAYLOAD_SIZE) {
        lines.add(LINE_MIDDLE_SIZE);  // the partial message stays
        return;
    }
    if (slot.currentMessageSize + PAYLOAD_SIZE > slot.expectedELISize) {
        release(platformId, channelId);
        lines.add(LINE_MIDDLE_OVERRUN);
        return;
    }
    std::memcpy(slot.message + slot.currentMessageSize, content, PAYLOAD_SIZE);
    slot.currentMessageSize += PAYLOAD_SIZE;
}

void on_end(unsigned int platformId, unsigned int channelId, const unsigned char* content,
            unsigned int contentSize, unsigned char** assembled_message,
            unsigned int* assembled_message_size, Lines& lines) {
    ELI_payload& slot = messages[platformId][channelId];
    if (slot.message == nullptr) {
        lines.add(LINE_END_BEFORE_BEGIN);
        return;
    }
    const std::uint64_t total = std::uint64_t{slot.currentMessageSize} + contentSize;
    if (total != slot.expectedELISize) {
        lines.add(LINE_TOTAL_SIZE);
        release(platformId, channelId);
        return;
    }
    if (contentSize > 0) {
        std::memcpy(slot.message + slot.currentMessageSize, content, contentSize);
    }
    // The buffer becomes the caller's: the slot forgets it without releasing it.
    *assembled_message = slot.message;
    *assembled_message_size = static_cast<unsigned int>(total);
    untrack(platformId, channelId, slot);
    empty(slot);
}

void on_begin_end(unsigned int platformId, unsigned int channelId, const unsigned char* content,
                  unsigned int contentSize, unsigned char** assembled_message,
                  unsigned int* assembled_message_size, Lines& lines) {
    if (messages[platformId][channelId].message != nullptr) {
        release(platformId, channelId);
        lines.add(LINE_SECOND_MESSAGE);
    }
    if (contentSize < MARK_BYTES) {
        lines.add(LINE_BEGIN_END_SHORT);
        return;
    }
    if (!mark_present(content)) {
        lines.add(LINE_BEGIN_END_NO_MARK);
        return;
    }
    if (contentSize < HEADER_BYTES_READ) {
        lines.add(LINE_BEGIN_END_SHORT);
        return;
    }
    const unsigned int payloadSize = ELI_Header_View(content).payloadSize();
    if (payloadSize > BEGIN_END_MAX_PAYLOAD) {
        lines.add(LINE_BEGIN_END_PAYLOAD);
        return;
    }
    // Unsigned: a content under 20 bytes wraps to a value no accepted payloadSize equals.
    if (contentSize - ELI_HEADER_SIZE != payloadSize) {
        lines.add(LINE_BEGIN_END_MISMATCH);
        return;
    }
    unsigned char* message = take_block(std::uint64_t{payloadSize} + ELI_HEADER_SIZE);
    std::memcpy(message, content, contentSize);
    *assembled_message = message;
    *assembled_message_size = contentSize;
}

}  // namespace

namespace {

void reassemble_from(unsigned int receiveChannel, unsigned char* fragment,
                     unsigned int rxMessageSize, unsigned char** assembled_message,
                     unsigned int* assembled_message_size) {
    *assembled_message = nullptr;
    *assembled_message_size = 0;
    if (rxMessageSize < TRANSPORT_HEADER_SIZE) {
        log_line(LINE_SHORT_DATAGRAM);
        return;
    }

    const Fragment_Header_View transport(fragment);
    const unsigned char part = transport.part();
    const unsigned int platformId = transport.platformId();
    const unsigned int channelId = transport.channelId();
    const unsigned char* content = fragment + TRANSPORT_HEADER_SIZE;
    const unsigned int contentSize = rxMessageSize - TRANSPORT_HEADER_SIZE;

    Lines lines;
    {
        std::lock_guard<std::mutex> guard(tableLock);
        const auto now = clock_now.load()();
        // An unfinished message that waited too long goes when its slot or any BEGIN comes.
        if (part == FRAGMENT_BEGIN || part == FRAGMENT_BEGIN_END) {
            free_all_stale(now, lines);
        } else {
            free_if_stale(platformId, channelId, now, lines);
        }
        switch (part) {
            case FRAGMENT_BEGIN:
                on_begin(receiveChannel, platformId, channelId, content, contentSize, now, lines);
                break;
            case FRAGMENT_MIDDLE:
                on_middle(platformId, channelId, content, contentSize, lines);
                break;
            case FRAGMENT_END:
                on_end(platformId, channelId, content, contentSize, assembled_message,
                       assembled_message_size, lines);
                break;
            default:
                on_begin_end(platformId, channelId, content, contentSize, assembled_message,
                             assembled_message_size, lines);
                break;
        }
    }
    for (unsigned int i = 0; i < lines.staleCount; ++i) {
        const Lines::Stale& st = lines.stale[i];
        char line[128];
        const int length = std::snprintf(line, sizeof line,
                                         "reassemble ERROR - unfinished message of platform %u "
                                         "channel %u freed after %lld ms without its END\n",
                                         st.platformId, st.channelId, st.waitedMs);
        logGenericContainerLevelMessage(line, length, LOG_LEVEL_CONTAINER_LEVEL_1);
    }
    for (unsigned int i = 0; i < lines.count; ++i) {
        log_line(lines.text[i]);
    }
}

}  // namespace

void reassemble(unsigned char* fragment, unsigned int rxMessageSize,
                unsigned char** assembled_message, unsigned int* assembled_message_size) {
    reassemble_from(NO_CHANNEL, fragment, rxMessageSize, assembled_message, assembled_message_size);
}

void reassemble_on(unsigned int receiveChannel, unsigned char* fragment, unsigned int rxMessageSize,
                   unsigned char** assembled_message, unsigned int* assembled_message_size) {
    // A channel beyond the table has the shared room only.
    reassemble_from(receiveChannel < REASSEMBLY_CHANNELS ? receiveChannel : NO_CHANNEL, fragment,
                    rxMessageSize, assembled_message, assembled_message_size);
}

void reassemble_reset(void) {
    std::lock_guard<std::mutex> guard(tableLock);
    // Every slot that holds a buffer is among the assembling ones.
    while (assemblingCount > 0) {
        release(assembling[0].platformId, assembling[0].channelId);
    }
}

std::uint64_t reassemble_held_bytes(void) {
    std::lock_guard<std::mutex> guard(tableLock);
    return heldBytes;
}

void reassemble_set_clock(ReassembleClock now) {
    clock_now.store(now != nullptr ? now : &steady_now);
}
