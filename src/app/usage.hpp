// What the program says of itself on the command line: its usage text and
// its version.
#pragma once

#include <string>
#include <vector>

namespace tw::app {

enum class InfoRequest { none, help, version };

// --help or -h, --version or -V as the first argument after the program
// path. Anywhere else they change nothing, so that every command line of
// the dump and windowed modes keeps its meaning ("-h" can name a root).
InfoRequest info_request(const std::vector<std::string>& args);

std::string usage_text();
// "tarnwell X.Y.Z"
std::string version_text();

// Writes `text` to standard output; the exit code: 0, or 101 when it could
// not be written.
int print_info(const std::string& text);

}  // namespace tw::app
