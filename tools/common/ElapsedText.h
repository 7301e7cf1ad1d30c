#pragma once

#include <QElapsedTimer>

#include <cstdio>
#include <string>

namespace tools {

// The time a clock has run, in seconds with one decimal ("12.3"), as the tools' status
// lines and table headers show it.
inline std::string elapsed_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

inline std::string elapsed_text(const QElapsedTimer& clock) {
    return elapsed_text(double(clock.elapsed()) / 1000.0);
}

}  // namespace tools
