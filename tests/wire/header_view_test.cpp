// The header views: every field of the ELI header and of the transport header read from and
// written to its bytes, big-endian, and a field read from a buffer that holds no more.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ELI_Header_View.h"
#include "ELI_Message.h"
#include "fragment.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A header whose every byte differs, so that a field read at a wrong offset or in the wrong
// byte order shows.
const Bytes HEADER = {0xEC, 0x0A, 0x02, 0x01, 0x01, 0x02, 0x03, 0x04, 0x8A, 0x8B,
                      0x8C, 0x8D, 0x00, 0x00, 0xFF, 0xE4, 0xF1, 0xF2, 0xF3, 0xF4};

TEST(ELIHeaderView, ReadsEveryFieldAtItsOffset) {
    const ELI_Header_View view(HEADER.data());
    EXPECT_EQ(view.mark(), ELI_ECOA_MARK);
    EXPECT_EQ(view.version(), ELI_VERSION);
    EXPECT_EQ(view.domain(), ELI_DOMAIN_SERVICE_OPERATION);
    EXPECT_EQ(view.logicalPlatform(), 0x01020304u);
    EXPECT_EQ(view.id(), 0x8A8B8C8Du);
    EXPECT_EQ(view.payloadSize(), 0x0000FFE4u);
    EXPECT_EQ(view.sequenceNumber(), 0xF1F2F3F4u);
}

TEST(ELIHeaderView, WritesTheBytesItReadsAndTheStructFormAgrees) {
    Bytes written(ELI_HEADER_SIZE, 0x55);
    ELI_write_header(written.data(), ELI_DOMAIN_SERVICE_OPERATION, 0x01020304u, 0x8A8B8C8Du,
                     0x0000FFE4u, 0xF1F2F3F4u);
    EXPECT_EQ(written, HEADER);

    ELIHeader header;
    ELI_fill_header(&header, ELI_DOMAIN_SERVICE_OPERATION, 0x01020304u, 0x8A8B8C8Du, 0x0000FFE4u,
                    0xF1F2F3F4u);
    Bytes filled(ELI_HEADER_SIZE);
    std::memcpy(filled.data(), &header, ELI_HEADER_SIZE);
    EXPECT_EQ(filled, HEADER);
    EXPECT_EQ(ELI_Header_View(&header).sequenceNumber(), 0xF1F2F3F4u);
}

// The reassembly reads the mark and payloadSize of a BEGIN-END of 16 bytes: nothing beyond
// the field asked for is touched (the buffer is exactly that long, for the address checker).
TEST(ELIHeaderView, ReadsAFieldFromABufferEndingWithIt) {
    const std::size_t size = ELI_PAYLOAD_SIZE_OFFSET + 4;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
    std::memcpy(bytes.get(), HEADER.data(), size);
    const ELI_Header_View view(bytes.get());
    EXPECT_EQ(view.mark(), ELI_ECOA_MARK);
    EXPECT_EQ(view.payloadSize(), 0x0000FFE4u);
}

struct TransportCase {
    const char* name;
    unsigned char platformAndPart;
    unsigned char channel;
    ECOA__uint16 counter;
    Bytes bytes;
    unsigned char part;
    unsigned char platformId;
};

void PrintTo(const TransportCase& c, std::ostream* os) {
    *os << c.name;
}

class FragmentHeaderView : public testing::TestWithParam<TransportCase> {};

TEST_P(FragmentHeaderView, WritesAndReadsEveryField) {
    const TransportCase& c = GetParam();
    Bytes written(TRANSPORT_HEADER_SIZE, 0x55);
    Fragment_write_header(written.data(), c.platformAndPart, c.channel, c.counter);
    EXPECT_EQ(written, c.bytes);

    const Fragment_Header_View view(c.bytes.data());
    EXPECT_EQ(view.part(), c.part);
    EXPECT_EQ(view.platformId(), c.platformId);
    EXPECT_EQ(view.channelId(), c.channel);
    EXPECT_EQ(view.counter(), c.counter);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, FragmentHeaderView,
    testing::Values(
        TransportCase{"begin", 0x01, 3, 0x0000, {0x01, 0x03, 0x00, 0x00}, FRAGMENT_BEGIN, 1},
        TransportCase{"middle", 0x12, 0, 0x1234, {0x12, 0x00, 0x12, 0x34}, FRAGMENT_MIDDLE, 2},
        TransportCase{"end", 0x2F, 0xFF, 0x00FF, {0x2F, 0xFF, 0x00, 0xFF}, FRAGMENT_END, 15},
        TransportCase{"begin_end_last_counter",
                      0x30,
                      1,
                      0xFFFF,
                      {0x30, 0x01, 0xFF, 0xFF},
                      FRAGMENT_BEGIN_END,
                      0},
        // Bits above the part are no part of either field.
        TransportCase{"high_bits_ignored", 0xF5, 2, 0x8001, {0xF5, 0x02, 0x80, 0x01}, 0x30, 5}),
    [](const testing::TestParamInfo<TransportCase>& i) { return std::string(i.param.name); });

}  // namespace
