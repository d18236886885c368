// The report command: export_report writes the CSV or HTML report of a
// result the page sends back, streaming through it once.
#pragma once

#include <string>

#include "bridge/dispatcher.hpp"

namespace tw::report {

inline constexpr const char* kUnknownFormat = "unknown format";

// $HOME/Documents/Tarnwell (the current folder stands in for a missing
// home), created with its parents; a failure to create it shows at the write.
std::string default_report_dir();

void add_report_commands(bridge::CommandTable& table);

}  // namespace tw::report
