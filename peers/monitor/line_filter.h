// Which datagrams the monitoring endpoint prints: by prefix and by PD (each list empty
// means "any"; a datagram must pass both).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "monitor_line.h"

namespace monitor {

class LineFilter {
  public:
    //! \brief Adds the prefixes of a comma list ("$3_,$5_"; "$4" and "4" are taken too);
    //! false for a name that is no prefix (nothing is added then).
    bool add_prefixes(const std::string& list);
    //! \brief Adds the PD names of a comma list; false for an empty name.
    bool add_pds(const std::string& list);

    bool matches(std::string_view text) const;

  private:
    std::vector<LineKind> kinds_;
    std::vector<std::string> pds_;
};

}  // namespace monitor
