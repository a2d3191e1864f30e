// Prepared statements kept for reuse, keyed by their text: the same text is the same
// statement, so a repeated request skips SQLite's parser and code generator.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dbserver {

class StatementCache {
  public:
    //! \brief Holds at most `capacity` statements (0: none); the least recently used goes.
    explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    //! \brief The statement kept for `text` (prepared with parameters when `lifted`), taken
    //! out of the cache, or nullptr.
    sqlite3_stmt* take(std::string_view text, bool lifted);
    //! \brief Keeps `stmt` for `text`, reset and its bindings cleared; the caller no longer
    //! owns it.  Finalizes it when it cannot be reset cleanly or the cache holds none.
    void give(std::string_view text, bool lifted, sqlite3_stmt* stmt);
    //! \brief Finalizes every statement kept.
    void clear();
    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return capacity_; }

  private:
    struct Entry {
        std::string text;
        bool lifted;
        sqlite3_stmt* stmt;
    };
    std::size_t capacity_;
    std::vector<Entry> entries_;  // the most recently given last
};

}  // namespace dbserver
