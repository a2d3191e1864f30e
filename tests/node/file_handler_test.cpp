// Context files and the read and seek operations on an open stream, at their boundaries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ECOA_file_handler.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Gives each test a fresh directory, so the same file name can be used in several tests without
// leftovers.
class FileServices : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so it needs a mutable string, and dir_ may
        // be set only after the call.
        std::string templ = (fs::temp_directory_path() / "ecoa_files_XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char* name) const { return (dir_ / name).string(); }

    // A file that cannot be opened also reads as empty, so an empty result does not prove that the
    // file exists.
    static Bytes contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // Opening for output truncates, so the file holds exactly these bytes whatever was there
    // before.
    static void write_file(const std::string& file, const Bytes& bytes) {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    fs::path dir_;
};

TEST_F(FileServices, ZeroedContextCutsTheFileToExactlyTheZeros) {
    struct Case {
        unsigned int size;
        ECOA__return_status result;
    };
    // Size 0 is reported as 1, yet the old 10000 bytes must still be gone afterwards. The other
    // two sizes return 0 and leave 16 and 5000 zeros.
    for (const Case c : {Case{16, 0}, Case{0, 1}, Case{5000, 0}}) {
        SCOPED_TRACE(c.size);
        std::string file = path("ctx");
        write_file(file, Bytes(10000, 0xAB));  // a longer old context must not survive
        EXPECT_EQ(ECOA_write_zeroed_context(file.data(), c.size), c.result);
        EXPECT_EQ(contents(file), Bytes(c.size, 0));
    }
}

TEST_F(FileServices, ContextRoundTripsAndShortFileKeepsTheBufferTail) {
    std::string file = path("ctx");
    unsigned char saved[4] = {1, 2, 3, 4};
    ASSERT_EQ(ECOA_write_context(file.data(), saved, sizeof saved), 0u);
    EXPECT_EQ(contents(file), Bytes(saved, saved + 4));

    // The buffer is twice as long as the file: the four saved bytes land at the front, the call
    // still reports 0, and the last four bytes keep their 9s.
    unsigned char restored[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ECOA_get_context(file.data(), restored, sizeof restored), 0u);
    EXPECT_EQ(Bytes(restored, restored + 8), (Bytes{1, 2, 3, 4, 9, 9, 9, 9}));

    // A zero length returns 1 but has still cut the file: the four bytes written above are gone.
    EXPECT_EQ(ECOA_write_context(file.data(), saved, 0), 1u);
    EXPECT_EQ(contents(file), Bytes{});
}

TEST_F(FileServices, ContextFailuresReturn1AndLeaveTheBuffer) {
    unsigned char buffer[4] = {7, 7, 7, 7};
    std::string missing = path("missing");
    std::string empty = path("empty");
    write_file(empty, {});
    std::string no_dir = path("no_such_dir/ctx");

    EXPECT_EQ(ECOA_get_context(missing.data(), buffer, sizeof buffer), 1u);
    // An empty file fails like a missing one, whereas a file that is merely too short succeeds.
    EXPECT_EQ(ECOA_get_context(empty.data(), buffer, sizeof buffer), 1u);
    EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(4, 7));
    // The missing directory is not created on the way; both writers report 1.
    EXPECT_EQ(ECOA_write_context(no_dir.data(), buffer, sizeof buffer), 1u);
    EXPECT_EQ(ECOA_write_zeroed_context(no_dir.data(), 16), 1u);
    EXPECT_EQ(ECOA_get_context(nullptr, buffer, sizeof buffer), 1u);
}

TEST_F(FileServices, ReadFileAdvancesTheIndexByWhatWasRead) {
    std::string file = path("data");
    write_file(file, {10, 11, 12, 13, 14, 15});
    FILE* stream = std::fopen(file.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    ECOA__byte buffer[4] = {};
    // Starts at a value that no read here can give, so a call that leaves it unwritten is noticed.
    ECOA__uint32 out_size = 99;
    ECOA__uint32 index = 0;

    // Four of the six bytes are read, leaving two for the next call.
    EXPECT_EQ(ECOA_read_file(stream, buffer, 4, &out_size, &index), 0u);
    EXPECT_EQ(out_size, 4u);
    EXPECT_EQ(index, 4u);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{10, 11, 12, 13}));

    // A short read: the index follows the stream.
    EXPECT_EQ(ECOA_read_file(stream, buffer, 4, &out_size, &index), 0u);
    EXPECT_EQ(out_size, 2u);
    EXPECT_EQ(index, 6u);
    EXPECT_EQ(static_cast<long>(index), std::ftell(stream));

    // Set back to 99 because the call must write 0 here, not merely leave the 2 of the previous
    // read.
    out_size = 99;
    EXPECT_EQ(ECOA_read_file(stream, buffer, 4, &out_size, &index), 8u);  // at the end
    EXPECT_EQ(out_size, 0u);
    EXPECT_EQ(index, 6u);
    std::fclose(stream);

    out_size = 99;
    // A null stream gives the same outcome as the end of the file: 8, a size of 0 and an unmoved
    // index.
    EXPECT_EQ(ECOA_read_file(nullptr, buffer, 4, &out_size, &index), 8u);
    EXPECT_EQ(out_size, 0u);
    EXPECT_EQ(index, 6u);
}

TEST_F(FileServices, SeekStaysWithinZeroAndTheFileSize) {
    constexpr ECOA__uint32 SIZE = 10;
    std::string file = path("data");
    write_file(file, Bytes(SIZE, 1));
    // One seek from a known position. On a refusal the expected index equals start, since neither
    // the index nor the stream may move.
    struct Case {
        ECOA__seek_whence_type whence;
        ECOA__uint32 start;
        ECOA__int32 offset;
        ECOA__return_status result;
        ECOA__uint32 index;  // and stream position, after the call
    };
    // Whence 0 counts from the beginning, 1 from the current index and 2 from the file size of 10.
    // So {1, 4, 6} reaches 10 and is allowed, {1, 4, 7} would reach 11 and gives 10, and {2, 3,
    // -4} lands on 6. An unknown whence gives 8 even with offset 0.
    const Case cases[] = {
        {0, 3, 0, 0, 0},    {0, 3, 10, 0, 10}, {0, 3, 11, 10, 3}, {0, 3, -1, 10, 3},
        {1, 4, 6, 0, 10},   {1, 4, 7, 10, 4},  {1, 4, -4, 0, 0},  {1, 4, -5, 10, 4},
        {1, 4, 0, 0, 4},    {2, 3, 0, 0, 10},  {2, 3, 1, 10, 3},  {2, 3, -10, 0, 0},
        {2, 3, -11, 10, 3}, {2, 3, -4, 0, 6},  {3, 3, 0, 8, 3},   {0xFFFFFFFFu, 3, 0, 8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("whence " + std::to_string(c.whence) + " from " + std::to_string(c.start) +
                     " by " + std::to_string(c.offset));
        FILE* stream = std::fopen(file.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        // The index and the stream must agree before the call, as the checks afterwards compare
        // both with the same number.
        ASSERT_EQ(std::fseek(stream, c.start, SEEK_SET), 0);
        ECOA__uint32 index = c.start;
        ECOA__uint32 size = SIZE;

        EXPECT_EQ(ECOA_seek_file(stream, c.offset, c.whence, &index, &size), c.result);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(std::ftell(stream), static_cast<long>(c.index));
        EXPECT_EQ(size, SIZE);
        std::fclose(stream);
    }
}

TEST_F(FileServices, SeekWithoutAStreamOrOnAPipeFailsWith8) {
    ECOA__uint32 index = 2;
    ECOA__uint32 size = 10;
    EXPECT_EQ(ECOA_seek_file(nullptr, 0, 0, &index, &size), 8u);
    EXPECT_EQ(index, 2u);

    // The checks pass but the stream cannot seek.
    int fds[2];
    // Target 1 lies within 0 to 10, so the failure can come only from the seek itself, and the
    // index must keep its 2.
    ASSERT_EQ(pipe(fds), 0);
    FILE* stream = fdopen(fds[0], "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ECOA_seek_file(stream, 1, 0, &index, &size), 8u);
    EXPECT_EQ(index, 2u);
    // Closing the stream also closes fds[0], so only the write end is left to close.
    std::fclose(stream);
    close(fds[1]);
}

}  // namespace
