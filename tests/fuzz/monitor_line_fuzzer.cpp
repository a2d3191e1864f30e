// libFuzzer target of the monitoring endpoint's handling of one datagram: its printable
// form, its kind, PD and state, the filters and the summary.  The printable form must hold
// printable ASCII only, so that a stranger's bytes can never end or forge a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "line_filter.h"
#include "monitor_line.h"
#include "summary.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct Filters {
    monitor::LineFilter any;
    monitor::LineFilter states;
    monitor::LineFilter bravo;
    Filters() {
        require(states.add_prefixes("$3_,5"));
        require(bravo.add_pds("pdBravo,GENERIC"));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Filters filters;
    // A block of exactly the datagram's size, so that the sanitizer sees any read past it.
    const std::vector<unsigned char> datagram(data, data + size);
    const std::string text = monitor::escape_datagram(datagram.data(), datagram.size());
    for (char c : text) {
        require(c >= 0x20 && c <= 0x7E);
    }
    const monitor::LineKind kind = monitor::kind_of(text);
    (void)monitor::prefix_of(kind);
    (void)monitor::pd_of(text);
    (void)monitor::state_of(text);
    (void)filters.any.matches(text);
    (void)filters.states.matches(text);
    (void)filters.bravo.matches(text);

    // The summary over the datagram and its halves, as if three had come.
    monitor::Summary summary;
    summary.add(text);
    summary.add(std::string_view(text).substr(0, text.size() / 2));
    summary.add(std::string_view(text).substr(text.size() / 2));
    const std::string rendered = summary.render(10);
    require(!rendered.empty() && rendered.back() == '\n');
    return 0;
}
