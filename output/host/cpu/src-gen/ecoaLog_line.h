// The one printf-style formatter of the logging: a line is always whole, on the stack when it
// fits (every line of this system does), else in a buffer of exactly its size, so a long text
// or name is never cut.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <memory>

namespace ecoa_log {

class Line {
  public:
    [[gnu::format(printf, 2, 3)]] explicit Line(const char* format, ...) {
        std::va_list args;
        va_start(args, format);
        format_from(format, args);
        va_end(args);
    }
    //! \brief The same from a variadic caller's arguments; `args` is left as it was given.
    [[gnu::format(printf, 2, 0)]] Line(const char* format, std::va_list args) {
        format_from(format, args);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    //! \brief The terminated line; length() is its length without the terminator.
    char* text() { return text_; }
    int length() const { return length_; }

  private:
    [[gnu::format(printf, 2, 0)]] void format_from(const char* format, std::va_list args) {
        std::va_list first;
        va_copy(first, args);
        const int needed = std::vsnprintf(stack_, sizeof stack_, format, first);
        va_end(first);
        if (needed < 0) {
            stack_[0] = '\0';
        } else if (static_cast<std::size_t>(needed) >= sizeof stack_) {
            heap_ = std::make_unique<char[]>(static_cast<std::size_t>(needed) + 1);
            std::va_list again;
            va_copy(again, args);
            std::vsnprintf(heap_.get(), static_cast<std::size_t>(needed) + 1, format, again);
            va_end(again);
            text_ = heap_.get();
        }
        length_ = needed < 0 ? 0 : needed;
    }

    char stack_[1024];
    std::unique_ptr<char[]> heap_;
    char* text_ = stack_;
    int length_ = 0;
};

}  // namespace ecoa_log
