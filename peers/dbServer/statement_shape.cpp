// Integer literals lifted into parameters.  The scan follows the server's own tokens (SQLite's,
// or PostgreSQL's) closely enough to know what is a literal: it skips strings, quoted names
// and comments as that server reads them, reads
// names and keywords whole (so "A1" stays a name) and numbers whole (so "1.5e3" stays a
// number).  Anything it is unsure of leaves the statement whole: a statement prepared as it
// is, is always right, just not shared.
//
// A bound integer is the literal's value, but not its text, and SQLite uses the text of a
// literal in exactly one place besides ORDER BY, GROUP BY and EXPLAIN: an unaliased result column
// is named after its expression as written ("5*2", where the lifted form says "?*2").  A
// name is what other parts of the statement refer to (a quoted "5", a NATURAL JOIN or
// USING of subqueries, the first select of a compound), so no literal anywhere inside a
// select list, at any depth, is lifted: then every name of every select is the same in
// the lifted statement as in the statement as written, and so is everything that refers
// to one.
#include "statement_shape.h"

#include <sqlite3.h>

#include <vector>

namespace dbserver {

namespace {

constexpr std::size_t LITERAL_MAX_DIGITS = 18;  // always inside a 64-bit integer

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool is_name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool is_name_char(unsigned char c) {
    return is_name_start(c) || is_digit(c) || c == '$';
}

bool is_word(std::string_view word, const char* keyword) {
    return word.size() == std::char_traits<char>::length(keyword) &&
           sqlite3_strnicmp(word.data(), keyword, static_cast<int>(word.size())) == 0;
}

// Words that make the text of an integer matter: after them it may name a result column
// (ORDER BY, GROUP BY, a window's ordering and frame), or the statement lists its own
// program, which loads a literal otherwise than a parameter (EXPLAIN).
bool needs_literal_text(std::string_view word) {
    for (const char* keyword : {"order", "group", "over", "window", "partition", "explain"}) {
        if (is_word(word, keyword)) {
            return true;
        }
    }
    return false;
}

// Reserved words (never a name) after which a select list has ended at its own depth.
// Inside one, FROM comes only in "IS [NOT] DISTINCT FROM", after DISTINCT.
bool ends_select_list(std::string_view word, std::string_view previous) {
    if (is_word(word, "from")) {
        return !is_word(previous, "distinct");
    }
    for (const char* keyword : {"where", "having", "limit", "union", "intersect", "except"}) {
        if (is_word(word, keyword)) {
            return true;
        }
    }
    return false;
}

// Which of the open parentheses (and the statement itself, at depth 0) are in a select
// list now: a literal is lifted only where none is.
class SelectLists {
  public:
    bool inside() const { return open_ > 0; }
    void begin() { set(true); }
    void end() { set(false); }
    void open_parenthesis() { levels_.push_back(false); }
    //! False when there is no parenthesis to close.
    bool close_parenthesis() {
        if (levels_.size() == 1) {
            return false;
        }
        set(false);
        levels_.pop_back();
        return true;
    }

  private:
    void set(bool in_list) {
        if (levels_.back() != in_list) {
            open_ += in_list ? 1 : -1;
            levels_.back() = in_list;
        }
    }
    std::vector<bool> levels_{false};
    int open_ = 0;
};

// The end of the quoted token that starts at `i` (one past its closing quote; a doubled
// quote is part of the text), or npos when it is not closed.
std::size_t quoted_end(std::string_view s, std::size_t i) {
    const char close = s[i] == '[' ? ']' : s[i];
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] == close) {
            if (close != ']' && j + 1 < s.size() && s[j + 1] == close) {
                ++j;
                continue;
            }
            return j + 1;
        }
    }
    return std::string_view::npos;
}

// The end of the comment that starts at `i` ("/*"), one past its "*/", or npos when it is
// not closed.  PostgreSQL's comments nest, SQLite's end at the first "*/".
std::size_t comment_end(std::string_view s, std::size_t i, Dialect dialect) {
    int depth = 0;
    std::size_t j = i;
    while (j + 1 < s.size()) {
        if (s[j] == '/' && s[j + 1] == '*') {
            if (depth > 0 && dialect == Dialect::Sqlite) {
                j += 1;  // one more "/" inside the comment
                continue;
            }
            ++depth;
            j += 2;
        } else if (s[j] == '*' && s[j + 1] == '/') {
            j += 2;
            if (--depth == 0) {
                return j;
            }
        } else {
            ++j;
        }
    }
    return std::string_view::npos;
}

// PostgreSQL's E'' string from its quote at `i`: a backslash takes the next character with
// it, a doubled quote is one.  One past its closing quote, or npos.
std::size_t escape_string_end(std::string_view s, std::size_t i) {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] == '\\') {
            ++j;
        } else if (s[j] == '\'') {
            if (j + 1 < s.size() && s[j + 1] == '\'') {
                ++j;
                continue;
            }
            return j + 1;
        }
    }
    return std::string_view::npos;
}

// PostgreSQL's dollar quote from its "$" at `i`: $tag$ ... $tag$ (the tag may be empty).  One
// past its end, or npos when `i` starts no dollar quote (a parameter, $1) or it is not closed.
std::size_t dollar_quote_end(std::string_view s, std::size_t i) {
    std::size_t j = i + 1;
    if (j < s.size() && is_name_start(static_cast<unsigned char>(s[j]))) {
        while (j < s.size() && s[j] != '$' && is_name_char(static_cast<unsigned char>(s[j]))) {
            ++j;
        }
    }
    if (j >= s.size() || s[j] != '$') {
        return std::string_view::npos;
    }
    const std::string_view tag = s.substr(i, j + 1 - i);
    const auto close = s.find(tag, j + 1);
    return close == std::string_view::npos ? close : close + tag.size();
}

// The end of the number that starts at `i`, read as SQLite would at most: digits, a point,
// an exponent with its sign, hexadecimal digits, and any letters run into it.
std::size_t number_end(std::string_view s, std::size_t i) {
    std::size_t j = i;
    while (j < s.size()) {
        const auto c = static_cast<unsigned char>(s[j]);
        const bool sign = (c == '+' || c == '-') && j > i && (s[j - 1] == 'e' || s[j - 1] == 'E');
        if (!is_name_char(c) && c != '.' && !sign) {
            break;
        }
        ++j;
    }
    return j;
}

}  // namespace

bool lift_integers(std::string_view s, StatementShape* shape, Dialect dialect) {
    const bool pg = dialect == Dialect::Postgres;
    StatementShape lifted;
    lifted.text.reserve(s.size());
    SelectLists lists;
    std::string_view previous;  // the last token when it was a word, blanks and comments aside
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        std::size_t end = i + 1;
        std::string_view word;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            word = previous;  // blanks keep the word before them
        } else if (c == '(') {
            lists.open_parenthesis();
        } else if (c == ')') {
            if (!lists.close_parenthesis()) {
                return false;
            }
        } else if (pg && (c == '`' || c == '\\')) {
            return false;  // no token of PostgreSQL's
        } else if (c == '\'' || c == '"' || (!pg && (c == '`' || c == '['))) {
            end = quoted_end(s, i);
            if (end == std::string_view::npos) {
                return false;
            }
        } else if (pg && c == '$') {
            end = dollar_quote_end(s, i);
            if (end == std::string_view::npos) {
                return false;  // a parameter of the statement's own, or an open quote
            }
        } else if (c == '-' && next == '-') {
            end = s.find('\n', i);
            end = end == std::string_view::npos ? s.size() : end + 1;
            word = previous;
        } else if (c == '/' && next == '*') {
            end = comment_end(s, i, dialect);
            if (end == std::string_view::npos) {
                return false;
            }
            word = previous;
        } else if (c == '?' || c == ':' || c == '@' || c == '$' || c == '#') {
            return false;  // a parameter of the statement's own
        } else if (is_name_start(c)) {
            while (end < s.size() && is_name_char(static_cast<unsigned char>(s[end]))) {
                ++end;
            }
            word = s.substr(i, end - i);
            if (pg && end < s.size() && s[end] == '\'' && (word == "E" || word == "e")) {
                end = escape_string_end(s, end);  // E'...', a string with escapes
                if (end == std::string_view::npos) {
                    return false;
                }
                word = {};
            } else if (needs_literal_text(word)) {
                return false;
            }
            if (is_word(word, "select")) {
                lists.begin();
            } else if (ends_select_list(word, previous)) {
                lists.end();
            }
        } else if (is_digit(c)) {
            end = number_end(s, i);
            bool plain = i == 0 || s[i - 1] != '.';
            for (std::size_t j = i; j < end && plain; ++j) {
                plain = is_digit(static_cast<unsigned char>(s[j]));
            }
            if (plain && end - i <= LITERAL_MAX_DIGITS && !lists.inside()) {
                if (lifted.values.size() == SHAPE_MAX_VALUES) {
                    return false;
                }
                sqlite3_int64 value = 0;
                for (std::size_t j = i; j < end; ++j) {
                    value = value * 10 + (s[j] - '0');
                }
                lifted.values.push_back(value);
                lifted.text += '?';
                previous = {};
                i = end;
                continue;
            }
        }
        previous = word;
        lifted.text.append(s.substr(i, end - i));
        i = end;
    }
    if (lifted.values.empty()) {
        return false;
    }
    *shape = std::move(lifted);
    return true;
}

}  // namespace dbserver
