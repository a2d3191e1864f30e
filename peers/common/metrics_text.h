// Writing the Prometheus text exposition format (version 0.0.4): one HELP and TYPE line per
// family, then its samples, label values escaped as the format asks.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace peer {

//! The content type of the format, for the /metrics reply.
inline constexpr const char* METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

class MetricsText {
  public:
    using Labels = std::vector<std::pair<std::string, std::string>>;

    //! \brief Starts family `name` of `type` ("counter", "gauge", "histogram").
    void family(const std::string& name, const char* type, const std::string& help);
    //! \brief One sample: `name{labels} value`.
    void sample(const std::string& name, const Labels& labels, double value);

    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

//! \brief `value` escaped for a label value: backslash, double quote and newline.
std::string escape_label_value(const std::string& value);

}  // namespace peer
