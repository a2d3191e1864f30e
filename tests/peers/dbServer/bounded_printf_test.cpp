// The bounded printf() and format(): the same text as SQLite's own for every format within
// the bound, an error for one above it, and the count of work that decides between them.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <string>

#include "bounded_printf.h"

namespace {

constexpr std::size_t BOUND = 1000;

class Connection {
  public:
    explicit Connection(bool bounded) {
        sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
        if (bounded) {
            EXPECT_TRUE(dbserver::install_bounded_printf(db_, BOUND));
        }
    }
    ~Connection() { sqlite3_close(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The one value of `sql` as text ("NULL" for NULL), or "error: <message>".
    std::string value(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            return "error: " + std::string(sqlite3_errmsg(db_));
        }
        std::string out;
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            out = text == nullptr
                      ? "NULL"
                      : std::string(reinterpret_cast<const char*>(text),
                                    static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
        } else {
            out = "error: " + std::string(sqlite3_errmsg(db_));
        }
        sqlite3_finalize(stmt);
        return out;
    }

  private:
    sqlite3* db_ = nullptr;
};

TEST(BoundedPrintf, FormatsAsSqliteItselfWithinTheBound) {
    const char* calls[] = {
        "printf('%d|%5d|%-5d|%05d|%+d|%,d', 42, 42, 42, 42, 42, 1234567)",
        "printf('%x %X %o %u %p', 255, 255, 8, -1, 255)",
        "printf('%.2f %10.3e %g %G %!.20g', 3.14159, 12345.678, 0.0001, 1e20, 0.1)",
        "printf('%s|%10s|%-10s|%.3s|%!.3s', 'abc', 'abc', 'abc', 'abcdef', 'äöüß')",
        "printf('%q|%Q|%Q|%w', 'it''s', 'it''s', NULL, 'a\"b')",
        "printf('%c|%.5c|%*d|%-*d|%.*f', 'xyz', 'y', 6, 7, -6, 7, 2, 2.71828)",
        "printf('100%% and %n nothing', 1)",
        "printf('%s %s', 'one')",  // a missing argument is empty
        "printf('no conversions')",
        "printf(NULL)",
        "printf()",
        "printf(12)",
        "format('%d-%s', 1, 'x')",
        "printf('%.*c', 1000, 'z')",  // exactly the bound
        "printf('%lld %ld', 9007199254740993, 5)",
        // A format that ends inside a conversion.
        "printf('abc%')",
        "printf('%5', 1)",
        "printf('%0, 92', 88)",
        "printf('%.', 1)",
        "printf('%-*', 5)",
        "printf('%ll', 1)",
    };
    Connection plain(false);
    Connection bounded(true);
    for (const char* call : calls) {
        const std::string sql = std::string("select ") + call;
        EXPECT_EQ(bounded.value(sql), plain.value(sql)) << call;
    }
}

// The count stops at the end of the format text, also where the text ends inside a
// conversion: what lies past its terminating NUL is never read.
TEST(BoundedPrintf, TheCountEndsAtTheEndOfTheFormat) {
    for (const char* format : {"%", "%5", "%0, 9223", "%.", "%.*", "%-*", "%ll", "x%+"}) {
        // Past the terminator, a conversion that would count far above the bound.
        std::string text = format;
        text += '\0';
        text += "%999999d";
        text += '\0';
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        EXPECT_LE(dbserver::printf_work(bytes, 0, nullptr, BOUND), 9223u) << format;
        EXPECT_LE(dbserver::printf_work(bytes, 0, nullptr, 100000), 9223u) << format;
    }
}

TEST(BoundedPrintf, RefusesMoreWorkThanTheBound) {
    const char* calls[] = {
        "printf('%.*c', 1001, 'z')",
        "printf('%.1001c', 'z')",
        "printf('%1001d', 1)",
        "printf('%*d', -1001, 1)",
        "printf('%.*c', 9223372036854775807, 'z')",
        "printf('%*d', -9223372036854775807 - 1, 1)",
        "printf('%.600c%.600c', 'a', 'b')",     // each within, together above
        "printf('%99999999999999999999d', 1)",  // digits beyond any integer
        "printf('%d%*d', 1001, 1001, 1)",       // the second argument is the width
        "format('%.*c', 2000, 'z')",
        "printf('%T', 1)",  // no SQL conversion: refused rather than guessed
    };
    Connection bounded(true);
    for (const char* call : calls) {
        EXPECT_EQ(bounded.value(std::string("select ") + call),
                  "error: printf width or precision above 1000")
            << call;
    }
    // The argument used as a value is no width.
    EXPECT_EQ(bounded.value("select printf('%d', 5000)"), "5000");
}

}  // namespace
