// A scan file opened by the page or by --from: Tarnwell's result or an
// export of ncdu or gdu. What reads is written back in both formats, and
// each reads again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "result/ncdu_format.hpp"
#include "result/records_json.hpp"
#include "result/scan_file.hpp"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    tw::result::ScanOptions options;
    options.top_n = 3;
    auto result = tw::result::parse_scan_file(text, options);
    if (!result) return 0;

    // Tarnwell's form reads back as it was written.
    std::string written = tw::result::to_json(*result);
    const std::string first = written;
    auto again = tw::result::parse_scan_file(written, options);
    check(again && tw::result::to_json(*again) == first);

    // The export is read without complaint.
    std::string exported;
    check(tw::result::write_ncdu_export(*result, {"tarnwell", "fuzz", 0}, [&](std::string_view piece) {
        exported.append(piece);
        return true;
    }));
    auto imported = tw::result::parse_scan_file(exported, options);
    check(imported.ok());
    return 0;
}
