// The input form of the fuzz targets that take datagrams: a sequence of records, each
//   2-byte big-endian datagram size L, 2-byte big-endian count K of the bytes given,
//   then min(K, L) bytes; the datagram's other bytes repeat the last byte given (zero
//   when none).
// A real datagram is its own record (K = L), and a full-size fragment costs the fuzzer a
// few header bytes instead of 65507.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

class Records {
  public:
    Records(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    //! \brief The next datagram, in a block of exactly its size so that the address
    //! sanitizer sees any read past it; false when no whole record header is left.
    bool next(std::vector<unsigned char>& datagram) {
        if (size_ - at_ < 4) {
            return false;
        }
        const std::size_t length = std::size_t{data_[at_]} << 8 | data_[at_ + 1];
        std::size_t given = std::size_t{data_[at_ + 2]} << 8 | data_[at_ + 3];
        at_ += 4;
        if (given > length) {
            given = length;
        }
        if (given > size_ - at_) {
            given = size_ - at_;
        }
        datagram.assign(length, given == 0 ? 0 : data_[at_ + given - 1]);
        for (std::size_t i = 0; i < given; ++i) {
            datagram[i] = data_[at_ + i];
        }
        at_ += given;
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

//! \brief Appends the record of `datagram` (all of it given) to `out`: the seed form.
inline void append_record(std::vector<unsigned char>& out,
                          const std::vector<unsigned char>& datagram,
                          std::size_t given = SIZE_MAX) {
    if (given > datagram.size()) {
        given = datagram.size();
    }
    out.push_back(static_cast<unsigned char>(datagram.size() >> 8));
    out.push_back(static_cast<unsigned char>(datagram.size()));
    out.push_back(static_cast<unsigned char>(given >> 8));
    out.push_back(static_cast<unsigned char>(given));
    out.insert(out.end(), datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(given));
}

}  // namespace fuzz
