#pragma once

#include <array>
#include <span>
#include <string_view>

// The files a report page is made of, built into the monitor (see EmbedPage.cmake): each is
// its pieces in order.
namespace tools::monitor::report {

extern const std::span<const std::string_view> chart_js;    // Chart.js, from libjs-chart.js
extern const std::span<const std::string_view> report_js;   // draws the report from its data
extern const std::span<const std::string_view> report_css;  // lays it out

}  // namespace tools::monitor::report
