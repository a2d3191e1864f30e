// The Prometheus text format's lines.
#include "metrics_text.h"

#include <cmath>
#include <cstdio>

namespace peer {

// Works in one pass over the input, so the backslashes it adds are not escaped again: a"b becomes
// a\"b.
std::string escape_label_value(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void MetricsText::family(const std::string& name, const char* type, const std::string& help) {
    text_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void MetricsText::sample(const std::string& name, const Labels& labels, double value) {
    text_ += name;
    // With no labels the braces are left out and the line is just name and value.
    if (!labels.empty()) {
        text_ += '{';
        for (std::size_t i = 0; i < labels.size(); ++i) {
            text_ += (i == 0 ? "" : ",") + labels[i].first + "=\"" +
                     escape_label_value(labels[i].second) + "\"";
        }
        text_ += '}';
    }
    char number[32];
    // printf would write "inf", while the format spells infinities +Inf and -Inf.
    if (std::isinf(value)) {
        std::snprintf(number, sizeof number, value > 0 ? "+Inf" : "-Inf");
    } else {
        // Seventeen significant digits let a reader recover the exact double; 3 still prints as
        // "3", but 0.1 as 0.10000000000000001.
        std::snprintf(number, sizeof number, "%.17g", value);
    }
    text_ += ' ';
    text_ += number;
    text_ += '\n';
}

}  // namespace peer
