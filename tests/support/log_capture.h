// Records the lines that shared code logs through logGenericContainerLevelMessage, for the
// tests of src/ (which run without a PD's logging).
#pragma once

#include <string>
#include <vector>

namespace log_capture {

//! \brief Every line logged since the last clear(), in order.
std::vector<std::string> lines();
void clear();

}  // namespace log_capture
