// The self-contained HTML report: cards, a drill-down treemap drawn by its
// own script from the embedded tree, the largest files and the duplicates.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/size_text.hpp"
#include "report/texts.hpp"
#include "result/records.hpp"
#include "result/records_json.hpp"

namespace tw::report {

// &, <, >, " and ' replaced by their entities.
std::string html_escape(std::string_view text);

// The report's embedded data, {"tree":…} with every node's keys in
// ascending order and every "<" written as \u003c, built as the tree
// streams by.
class HtmlTreeData {
public:
    HtmlTreeData();
    result::TreeVisitor visitor();
    // The finished JSON text.
    const std::string& json();
    // The size of the tree's root, once the tree has streamed by.
    uint64_t root_size() const { return root_size_; }

private:
    std::string json_;
    uint64_t root_size_ = 0;
    std::vector<char> has_children_;  // per open node
    bool finished_ = false;
};

// The language of the report and the units of its sizes.
struct ReportStyle {
    Lang lang = Lang::zh;
    SizeUnits units = SizeUnits::jedec;
};

// Writes the document to `out` in pieces: `rest` supplies the counters and
// tables (its tree is not read), `data_json` the embedded tree.
void write_html_report(const result::ScanResult& rest, uint64_t root_size, std::string_view data_json,
                       const std::function<void(std::string_view)>& out, const ReportStyle& style = {});

std::string build_html_report(const result::ScanResult& result, const ReportStyle& style = {});

// The report's script (the treemap layout and the drawing), embedded at
// build time.
std::string_view report_script();

}  // namespace tw::report
