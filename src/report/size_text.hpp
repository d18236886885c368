// The size text of the report files: 1024-based units by default, one
// decimal below 100.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::report {

// The units a size is written in: 1024-based with the labels KB… (jedec),
// 1024-based with KiB… (iec), or 1000-based with kB, MB… (si).
enum class SizeUnits { jedec, iec, si };

// "jedec", "iec" or "si"; anything else is none of them.
std::optional<SizeUnits> parse_size_units(std::string_view name);

// "0 B" … "1023 B", then "1.0 KB" … "16384 PB" (jedec); the unit and the
// precision are chosen before rounding, and the decimal form is the
// correctly rounded value of the quotient (ties to even).
std::string human_size(uint64_t bytes, SizeUnits units = SizeUnits::jedec);

// The number in decimal with a comma between groups of three digits.
std::string grouped_number(uint64_t n);

}  // namespace tw::report
