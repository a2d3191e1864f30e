// The first report of a sanitizer in a program's output: the tests that read a program's
// output fail on it, since not every report stops the program.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace test_support {

//! \brief The first sanitizer report in `text`, its first `length` characters, or nothing.
inline std::optional<std::string> sanitizer_report(const std::string& text,
                                                   std::size_t length = 2000) {
    for (const char* mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                             "ERROR: LeakSanitizer", "runtime error:"}) {
        const auto at = text.find(mark);
        if (at != std::string::npos) {
            return text.substr(at, length);
        }
    }
    return std::nullopt;
}

}  // namespace test_support
