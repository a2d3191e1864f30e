// The table of hostile statements: each would take a large share of dbServer's memory or
// time in one step where the time limit's progress check does not come (one function call,
// a sort, a parse), or run without end.  dbServer must answer each with a short error text
// within a few milliseconds.
#pragma once

#include <string>
#include <vector>

namespace dbserver_test {

// Builds the SQL texts that the limits test sends one by one. Short statements are written out,
// while the ones that are hostile by their length or depth come from nested() and repeated();
// nested("(", "1", ")", 2), for example, gives ((1)). Everything is built anew on each call and
// nothing is shared, so a caller may keep or change its list.
inline std::string nested(const char* open, const char* inner, const char* close, int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) {
        s += open;
    }
    s += inner;
    for (int i = 0; i < depth; ++i) {
        s += close;
    }
    return s;
}

// count includes the first piece: repeated("1", ",1", 3) gives 1,1,1. A count of 0 or 1 gives just
// the first.
inline std::string repeated(const std::string& first, const std::string& more, int count) {
    std::string s = first;
    for (int i = 1; i < count; ++i) {
        s += more;
    }
    return s;
}

// name must point to text that outlives the case, such as a literal; the test prints it when a
// check fails. The statement is owned, because some are put together at run time.
struct HostileCase {
    const char* name;
    std::string statement;
};

inline std::vector<HostileCase> hostile_statements() {
    // Many cases wrap the large value in length() or count(), so that the result would be short
    // and the cost lies in computing it. replace_growth would yield 60000 * 60000 = 3.6e9
    // characters, and repeated_concatenation doubles its text at each step, passing 1e9 characters
    // after 30. A new case needs only a line here, but must be answered with an error text, since
    // the test expects "ERROR: " from each.
    return {
        {"widest_printf", "select length(printf('%.*c', 1000000000, 'x'));"},
        {"widest_printf_width", "select length(printf('%1000000000d', 1));"},
        {"printf_precision_of_a_float", "select length(printf('%.1000000000f', 1.5));"},
        {"randomblob", "select length(randomblob(1000000000));"},
        {"zeroblob", "select length(zeroblob(1000000000));"},
        {"hex_of_zeroblob", "select length(hex(zeroblob(1000000000)));"},
        {"replace_growth",
         "select length(replace(printf('%.*c', 60000, 'x'), 'x', printf('%.*c', 60000, 'y')));"},
        {"repeated_concatenation",
         "with recursive c(s) as (select 'x' union all select s || s from c) "
         "select length(s) from c;"},
        {"recursive_cte",
         "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c;"},
        {"large_join", "select count(*) from iTable a, iTable b, iTable c;"},
        {"join_into_one_value", "select length(group_concat(a.name)) from iTable a, iTable b;"},
        {"sort_of_every_row_pair",
         "select a.name from iTable a, iTable b order by a.name || b.name limit 1;"},
        {"sort_of_wide_rows",
         "select printf('%.*c', 60000, 'x') || A from iTable order by 1 desc limit 1;"},
        {"sort_of_large_blobs",
         "select length(b) from (select randomblob(200000) b from iTable order by b) limit 1;"},
        {"distinct_large_values", "select count(distinct randomblob(200000) || A) from iTable;"},
        {"deep_expression", "select " + nested("(", "1", ")", 5000) + ";"},
        {"deep_function_nesting", "select " + nested("abs(", "1", ")", 5000) + ";"},
        {"long_compound_select", repeated("select 1", " union select 1", 2000) + ";"},
        {"many_function_arguments", "select max(" + repeated("1", ",1", 10000) + ");"},
        {"like_with_many_wildcards",
         "select count(*) from iTable where name like printf('%.*c', 30000, '%') || 'q';"},
        {"many_result_columns", "select " + repeated("name", ",name", 10000) + " from iTable;"},
    };
}

}  // namespace dbserver_test
