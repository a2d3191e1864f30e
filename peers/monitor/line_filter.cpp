// The prefix and PD filters of the monitoring endpoint.
#include "line_filter.h"

#include <algorithm>

namespace monitor {

namespace {

// Turns comma lists into two accept lists and tests datagram text against them. Both adders check
// the whole list before they extend a member, so a refused list changes nothing, while repeated
// calls accumulate. Empty pieces are kept by the splitting: "a,,b" gives "a", "" and "b", and an
// empty list gives one empty item, which both adders refuse.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        const auto comma = list.find(',', start);
        // On the last item `comma` is npos, so the count reaches past the end and substr clamps it
        // to the rest of the list.
        items.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

bool parse_kind(std::string name, LineKind* kind) {
    if (!name.empty() && name.front() == '$') {
        name.erase(0, 1);
    }
    if (!name.empty() && name.back() == '_') {
        name.pop_back();
    }
    if (name == "3") {
        *kind = LineKind::state;
    } else if (name == "4") {
        *kind = LineKind::container;
    } else if (name == "5") {
        *kind = LineKind::module;
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool LineFilter::add_prefixes(const std::string& list) {
    std::vector<LineKind> parsed;
    for (const auto& item : split(list)) {
        LineKind kind;
        if (!parse_kind(item, &kind)) {
            return false;
        }
        parsed.push_back(kind);
    }
    kinds_.insert(kinds_.end(), parsed.begin(), parsed.end());
    return true;
}

bool LineFilter::add_pds(const std::string& list) {
    const auto items = split(list);
    if (std::any_of(items.begin(), items.end(), [](const std::string& s) { return s.empty(); })) {
        return false;
    }
    pds_.insert(pds_.end(), items.begin(), items.end());
    return true;
}

bool LineFilter::matches(std::string_view text) const {
    if (!kinds_.empty() && std::find(kinds_.begin(), kinds_.end(), kind_of(text)) == kinds_.end()) {
        return false;
    }
    // Empty names are refused by add_pds, so once a PD list is set, a datagram that names no PD
    // never matches.
    return pds_.empty() || std::find(pds_.begin(), pds_.end(), pd_of(text)) != pds_.end();
}

}  // namespace monitor
