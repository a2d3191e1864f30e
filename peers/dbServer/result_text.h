// The result text of one query: rows appended one a line, columns separated by '|', held to
// at most the characters of one sql__string.
#pragma once

#include <cstddef>
#include <string>

#include "ECOA.h"

namespace dbserver {

inline constexpr std::size_t RESULT_MAX_CHARS = sql__string_MAXSIZE;  // one sql__string

//! \brief Collects the rows of one result.  Form: each row is its column values joined by
//! '|', rows are separated by '\n' (no newline after the last row), NULL is written as
//! nothing, every other value as SQLite's text of it (BLOBs as X'hex').  A result longer
//! than `limit` characters is cut at `limit`, moved back to the start of a UTF-8 character
//! if the cut would split one.
class ResultText {
  public:
    explicit ResultText(std::size_t limit = RESULT_MAX_CHARS);

    //! \brief Starts a new row (the separator before every row but the first).
    void begin_row();
    //! \brief Appends one column value (`null` for SQL NULL).
    void add_value(const char* text, std::size_t size, bool null);
    void add_blob(const unsigned char* data, std::size_t size);

    //! \brief True once more than `limit` characters have been collected: the rest of the
    //! result would be cut anyway, so the query can stop.
    bool full() const { return text_.size() > limit_; }
    std::size_t rows() const { return rows_; }

    //! \brief The text, cut to at most `limit` characters.
    std::string finish();

  private:
    void append(const char* data, std::size_t size);

    std::size_t limit_;
    std::size_t rows_ = 0;
    bool first_column_ = true;
    std::string text_;
};

}  // namespace dbserver
