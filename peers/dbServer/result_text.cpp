// Row text of a query result, cut cleanly at its limit.
#include "result_text.h"

#include <algorithm>

namespace dbserver {

namespace {
// A few bytes past the limit are kept so that the cut can see whether it splits a
// multibyte character (a UTF-8 character has at most 4 bytes).
constexpr std::size_t LOOKAHEAD = 4;

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
}  // namespace

ResultText::ResultText(std::size_t limit) : limit_(limit) {
    text_.reserve(std::min<std::size_t>(limit, 4096));
}

void ResultText::begin_row() {
    if (rows_ > 0) {
        append("\n", 1);
    }
    ++rows_;
    first_column_ = true;
}

void ResultText::add_value(const char* text, std::size_t size, bool null) {
    if (!first_column_) {
        append("|", 1);
    }
    first_column_ = false;
    if (!null) {
        append(text, size);
    }
}

void ResultText::add_blob(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    add_value("X'", 2, false);
    for (std::size_t i = 0; i < size && !full(); ++i) {
        const char hex[2] = {digits[data[i] >> 4], digits[data[i] & 0x0F]};
        append(hex, 2);
    }
    append("'", 1);
}

void ResultText::append(const char* data, std::size_t size) {
    const std::size_t room = limit_ + LOOKAHEAD - std::min(text_.size(), limit_ + LOOKAHEAD);
    text_.append(data, std::min(size, room));
}

std::string ResultText::finish() {
    if (text_.size() > limit_) {
        std::size_t cut = limit_;
        // Step back over continuation bytes to the lead byte of the split character.
        while (cut > 0 && limit_ - cut < LOOKAHEAD - 1 && is_continuation(text_[cut])) {
            --cut;
        }
        text_.resize(cut);
    }
    return std::move(text_);
}

}  // namespace dbserver
