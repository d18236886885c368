/*
 * Formats byte counts for the reports, groups digits, and parses the names of the unit systems.
 */
#include "report/size_text.hpp"

#include <charconv>

namespace tw::report {

std::optional<SizeUnits> parse_size_units(std::string_view name) {
    if (name == "jedec") return SizeUnits::jedec;
    if (name == "iec") return SizeUnits::iec;
    if (name == "si") return SizeUnits::si;
    return std::nullopt;
}

std::string human_size(uint64_t bytes, SizeUnits units) {
    static constexpr const char* jedec[] = {"KB", "MB", "GB", "TB", "PB"};
    static constexpr const char* iec[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    static constexpr const char* si[] = {"kB", "MB", "GB", "TB", "PB"};
    const auto& names = units == SizeUnits::iec ? iec : units == SizeUnits::si ? si : jedec;
    const double base = units == SizeUnits::si ? 1000.0 : 1024.0;
    // Below one unit the exact count is kept, for example 1023 B with 1024-based units.
    if (static_cast<double>(bytes) < base) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / base;
    size_t unit = 0;
    // Divides until the value is under one unit or reaches PB, the last label. For example, 1536
    // bytes gives 1.5 KB, and sizes beyond 1024 PB stay in PB.
    while (value >= base && unit + 1 < std::size(names)) {
        value /= base;
        ++unit;
    }
    char buf[64];
    const int decimals = value >= 100.0 ? 0 : 1;
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr) + " " + names[unit];
}

std::string grouped_number(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits after it, so 1234567
        // becomes 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace tw::report
