// The scan result that the page sends back for an export or a snapshot:
// read whole, read as those commands stream it, and written back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report/csv.hpp"
#include "report/html.hpp"
#include "result/records_json.hpp"
#include "snapshot/store.hpp"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// Reads `text` as a result whose tree streams into `tree`, then hands the
// rest to `then` while the document still lives.
template <class Then>
void stream(std::string text, const tw::result::TreeVisitor& tree, Then then) {
    tw::json::Document d;
    if (!tw::json::open_document(d, text)) return;
    auto root = tw::json::root_value(d);
    if (!root) return;
    auto rest = tw::result::read_scan_result(*root, tree);
    if (rest) then(*rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    auto result = tw::result::parse_scan_result(text);
    if (result) {
        // What was read is written back in a form that reads the same.
        const std::string written = tw::result::to_json(*result);
        auto again = tw::result::parse_scan_result(written);
        check(again && tw::result::to_json(*again) == written);
        auto indented = tw::result::parse_scan_result(tw::result::to_json(*result, tw::json::Style::pretty));
        check(indented && tw::result::to_json(*indented) == written);
    }

    tw::report::CsvDirs csv;
    stream(text, csv.visitor(),
           [&](const tw::result::ScanResult& rest) { csv.write(rest, [](std::string_view) {}); });
    tw::report::HtmlTreeData html;
    stream(text, html.visitor(), [&](const tw::result::ScanResult& rest) {
        tw::report::write_html_report(rest, html.root_size(), html.json(), [](std::string_view) {});
    });
    tw::snapshot::EntryCollector entries;
    stream(text, entries.visitor(), [&](const tw::result::ScanResult& rest) {
        entries.add_files(rest.top_files);
        (void)entries.take();
    });
    return 0;
}
