// The CSV report: every directory by size, the largest files, every copy of
// every duplicate group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result/records.hpp"
#include "result/records_json.hpp"

namespace tw::report {

// The text, quoted when it holds a comma, quote, CR or LF.
std::string csv_field(std::string_view text);

// Collects the directory rows from a tree, as it streams by.
class CsvDirs {
public:
    result::TreeVisitor visitor();
    // Writes the whole document (header, dir, file and duplicate rows, CR LF
    // between lines) to `out`, which receives it in pieces.
    void write(const result::ScanResult& rest, const std::function<void(std::string_view)>& out);

private:
    struct Row {
        std::string_view path;  // into the tree's storage
        uint64_t size = 0;
    };
    std::vector<Row> rows_;     // in pre-order
    std::vector<size_t> open_;  // rows of the nodes not yet closed
};

std::string build_csv_report(const result::ScanResult& result);

}  // namespace tw::report
