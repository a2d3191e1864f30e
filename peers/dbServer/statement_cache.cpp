// A small list searched from its most recent end: a handful of entries, compared by text.
#include "statement_cache.h"

namespace dbserver {

sqlite3_stmt* StatementCache::take(std::string_view text, bool lifted) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->lifted == lifted && it->text == text) {
            sqlite3_stmt* stmt = it->stmt;
            entries_.erase(std::next(it).base());
            return stmt;
        }
    }
    return nullptr;
}

void StatementCache::give(std::string_view text, bool lifted, sqlite3_stmt* stmt) {
    // A statement whose last run failed reports that failure here again: it is not kept.
    if (capacity_ == 0 || sqlite3_reset(stmt) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return;
    }
    sqlite3_clear_bindings(stmt);
    if (entries_.size() == capacity_) {
        sqlite3_finalize(entries_.front().stmt);
        entries_.erase(entries_.begin());
    }
    entries_.push_back(Entry{std::string(text), lifted, stmt});
}

void StatementCache::clear() {
    for (const Entry& e : entries_) {
        sqlite3_finalize(e.stmt);
    }
    entries_.clear();
}

}  // namespace dbserver
