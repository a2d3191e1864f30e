// The bounded printf() and format() (see bounded_printf.h).
#include "bounded_printf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace dbserver {

namespace {

// Conversions of the SQL printf() that take one argument; "%%" and "%n" take none.
bool takes_argument(unsigned char type) {
    return std::strchr("diufeEgGxXocszqQwp", type) != nullptr;
}

// A private connection whose printf() is SQLite's own, with one prepared
// "select printf(?1, ..., ?n)" per argument count.
class Formatter {
  public:
    explicit Formatter(std::size_t bound) : bound_(bound) {}
    ~Formatter() {
        for (sqlite3_stmt* s : statements_) {
            sqlite3_finalize(s);
        }
        sqlite3_close(db_);
    }
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    bool open() {
        if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY,
                            nullptr) != SQLITE_OK) {
            return false;
        }
        // Room for the longest result the calling connection may take (it checks that
        // itself), and a bound on what the literal text and "%s" arguments can add.
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, static_cast<int>(2 * bound_ + 1));
        return true;
    }

    void call(sqlite3_context* context, int argc, sqlite3_value** argv) {
        if (argc < 1) {
            return;  // printf() with no arguments is NULL
        }
        const auto* format = sqlite3_value_text(argv[0]);
        if (format == nullptr) {
            return;
        }
        if (printf_work(format, argc - 1, argv + 1, bound_) > bound_) {
            const std::string reason = "printf width or precision above " + std::to_string(bound_);
            sqlite3_result_error(context, reason.c_str(), -1);
            return;
        }
        sqlite3_stmt* stmt = statement(argc);
        if (stmt == nullptr) {
            sqlite3_result_error_nomem(context);
            return;
        }
        for (int i = 0; i < argc; ++i) {
            sqlite3_bind_value(stmt, i + 1, argv[i]);
        }
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            sqlite3_result_value(context, sqlite3_column_value(stmt, 0));
        } else {
            sqlite3_result_error(context, sqlite3_errmsg(db_), -1);
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }

  private:
    sqlite3_stmt* statement(int argc) {
        if (statements_.size() <= static_cast<std::size_t>(argc)) {
            statements_.resize(static_cast<std::size_t>(argc) + 1, nullptr);
        }
        sqlite3_stmt*& stmt = statements_[static_cast<std::size_t>(argc)];
        if (stmt == nullptr) {
            std::string sql = "select printf(?1";
            for (int i = 2; i <= argc; ++i) {
                sql += ", ?" + std::to_string(i);
            }
            sql += ")";
            if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
                stmt = nullptr;
            }
        }
        return stmt;
    }

    std::size_t bound_;
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;  // by argument count
};

void call_formatter(sqlite3_context* context, int argc, sqlite3_value** argv) {
    static_cast<Formatter*>(sqlite3_user_data(context))->call(context, argc, argv);
}

void free_formatter(void* formatter) {
    delete static_cast<Formatter*>(formatter);
}

}  // namespace

std::size_t printf_work(const unsigned char* format, int argc, sqlite3_value** args,
                        std::size_t bound) {
    const std::size_t over = bound + 1;
    std::size_t work = 0;
    int next = 0;  // the next argument a conversion or a "*" takes
    // A literal number or one taken by "*"; anything above the bound counts as over it.
    const auto add = [&](std::uint64_t value) {
        work = value > bound || work + value > bound ? over : work + value;
    };
    const auto star = [&] {
        const std::int64_t v = next < argc ? sqlite3_value_int64(args[next]) : 0;
        ++next;
        add(v < 0 ? (v < -static_cast<std::int64_t>(bound) ? over : static_cast<std::uint64_t>(-v))
                  : static_cast<std::uint64_t>(v));
    };
    const auto literal = [&](const unsigned char*& p) {
        std::uint64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v > bound ? v : v * 10 + (*p - '0');
            ++p;
        }
        add(v);
    };
    for (const unsigned char* p = format; *p != '\0' && work <= bound; ++p) {
        if (*p != '%') {
            continue;
        }
        ++p;
        while (*p != '\0' && std::strchr("-+ #!0,", *p) != nullptr) {
            ++p;
        }
        if (*p == '*') {
            star();
            ++p;
        } else {
            literal(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                star();
                ++p;
            } else {
                literal(p);
            }
        }
        while (*p == 'l') {
            ++p;
        }
        if (*p == '\0') {
            break;  // the format ends inside a conversion: nothing past its end is read
        }
        if (*p == '%' || *p == 'n') {
            continue;
        }
        if (!takes_argument(*p)) {
            return over;  // SQLite stops here; refusing keeps the count of arguments exact
        }
        ++next;
    }
    return work;
}

bool install_bounded_printf(sqlite3* db, std::size_t bound) {
    for (const char* name : {"printf", "format"}) {
        auto formatter = std::make_unique<Formatter>(bound);
        if (!formatter->open()) {
            return false;
        }
        // -1: any number of arguments.  From here SQLite owns the formatter: it calls
        // free_formatter when the function is replaced, the connection closes or this
        // call fails.
        if (sqlite3_create_function_v2(db, name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                       formatter.release(), call_formatter, nullptr, nullptr,
                                       free_formatter) != SQLITE_OK) {
            return false;
        }
    }
    return true;
}

}  // namespace dbserver
