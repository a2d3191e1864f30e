// Context files (the context bytes and nothing else) and reads and seeks on a caller's open
// stream that keep the caller's position up to date.  Failures are told by the result only.
#include "ECOA_file_handler.h"

#include <algorithm>

namespace {

constexpr ECOA__return_status CONTEXT_OK = ECOA__STATUS_OK;
constexpr ECOA__return_status CONTEXT_FAILED = ECOA__STATUS_CONTEXT_FAILED;
constexpr ECOA__return_status FILE_OK = ECOA__STATUS_OK;
constexpr ECOA__return_status FILE_ACCESS_FAILED = ECOA__STATUS_OPERATION_FAILED;
constexpr ECOA__return_status SEEK_OUTSIDE_FILE = ECOA__STATUS_INVALID_PARAMETER;

constexpr ECOA__seek_whence_type FROM_START = 0;
constexpr ECOA__seek_whence_type FROM_CURRENT = 1;
constexpr ECOA__seek_whence_type FROM_END = 2;

// Zeros are written from one fixed block, so a large context never lands on the stack.
constexpr std::size_t ZERO_BLOCK_SIZE = 4096;
const unsigned char ZERO_BLOCK[ZERO_BLOCK_SIZE] = {};

ECOA__return_status written_result(std::size_t written) {
    return written > 0 ? CONTEXT_OK : CONTEXT_FAILED;
}

}  // namespace

ECOA__return_status ECOA_write_zeroed_context(char* filename, unsigned int contextSize) {
    if (filename == nullptr) {
        return CONTEXT_FAILED;
    }
    FILE* file = std::fopen(filename, "wb");
    if (file == nullptr) {
        return CONTEXT_FAILED;
    }
    std::size_t written = 0;
    while (written < contextSize) {
        const std::size_t chunk = std::min<std::size_t>(ZERO_BLOCK_SIZE, contextSize - written);
        const std::size_t n = std::fwrite(ZERO_BLOCK, 1, chunk, file);
        written += n;
        if (n != chunk) {
            break;
        }
    }
    std::fclose(file);
    return written_result(written);
}

ECOA__return_status ECOA_write_context(char* filename, void* warm_context,
                                       unsigned int contextSize) {
    if (filename == nullptr || (warm_context == nullptr && contextSize > 0)) {
        return CONTEXT_FAILED;
    }
    FILE* file = std::fopen(filename, "wb");
    if (file == nullptr) {
        return CONTEXT_FAILED;
    }
    const std::size_t written = std::fwrite(warm_context, 1, contextSize, file);
    std::fclose(file);
    return written_result(written);
}

ECOA__return_status ECOA_get_context(char* filename, void* warm_context, unsigned int contextSize) {
    if (filename == nullptr || (warm_context == nullptr && contextSize > 0)) {
        return CONTEXT_FAILED;
    }
    FILE* file = std::fopen(filename, "rb");
    if (file == nullptr) {
        return CONTEXT_FAILED;
    }
    // A shorter file is a success and leaves the rest of the buffer as it was.
    const std::size_t read = std::fread(warm_context, 1, contextSize, file);
    std::fclose(file);
    return read > 0 ? CONTEXT_OK : CONTEXT_FAILED;
}

ECOA__return_status ECOA_read_file(FILE* file, ECOA__byte* memory_address, ECOA__uint32 in_size,
                                   ECOA__uint32* out_size, ECOA__uint32* index) {
    if (out_size == nullptr || index == nullptr) {
        return FILE_ACCESS_FAILED;
    }
    *out_size = 0;
    if (file != nullptr && (memory_address != nullptr || in_size == 0)) {
        *out_size = static_cast<ECOA__uint32>(std::fread(memory_address, 1, in_size, file));
    }
    if (*out_size == 0) {
        return FILE_ACCESS_FAILED;
    }
    // Advance by what was read (all of in_size after a full read), so the index keeps
    // matching the stream after a short read.
    *index += *out_size;
    return FILE_OK;
}

ECOA__return_status ECOA_seek_file(FILE* file, ECOA__int32 offset, ECOA__seek_whence_type whence,
                                   ECOA__uint32* index, ECOA__uint32* current_file_size) {
    if (file == nullptr || index == nullptr || current_file_size == nullptr || whence > FROM_END) {
        return FILE_ACCESS_FAILED;
    }
    const ECOA__uint32 size = *current_file_size;
    // The checks run in unsigned 32-bit arithmetic: a position below 0 wraps above the size.
    const ECOA__uint32 delta = static_cast<ECOA__uint32>(offset);
    ECOA__uint32 target = 0;
    int origin = SEEK_SET;
    if (whence == FROM_START) {
        if (offset < 0 || delta > size) {
            return SEEK_OUTSIDE_FILE;
        }
        target = delta;
    } else if (whence == FROM_CURRENT) {
        target = *index + delta;
        origin = SEEK_CUR;
    } else {
        target = size + delta;
        origin = SEEK_END;
    }
    if (target > size) {
        return SEEK_OUTSIDE_FILE;
    }

    if (std::fseek(file, offset, origin) != 0) {
        return FILE_ACCESS_FAILED;
    }
    *index = target;
    return FILE_OK;
}
