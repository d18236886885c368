// The size text of the report files: 1024-based units, one decimal below 100.
#pragma once

#include <cstdint>
#include <string>

namespace tw::report {

// "0 B" … "1023 B", then "1.0 KB" … "16384 PB"; the decimal form is the
// correctly rounded value of the binary quotient (ties to even).
std::string human_size(uint64_t bytes);

}  // namespace tw::report
