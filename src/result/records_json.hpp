// JSON forms of the scan records: written with keys in declared order,
// read back with keys in any order.
#pragma once

#include <string>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "result/records.hpp"
#include "result/tree_stream.hpp"

namespace tw::result {

void write_scan_result(json::Writer& w, const ScanResult& r);

std::string to_json(const ScanResult& r, json::Style style = json::Style::compact);
// The same with the tree in rows (write_packed_tree); with a budget, the
// tree sent in part (folders_to_open).
std::string to_packed_json(const ScanResult& r);
std::string to_packed_json(const ScanResult& r, size_t budget, size_t max_failed);
std::string to_json(const ScanProgress& p);

Result<ScanOptions> read_scan_options(json::od::value v);
Result<ScanResult> read_scan_result(json::od::value v);
// Reads a ScanResult whose tree goes to `tree` instead of into the result.
Result<ScanResult> read_scan_result(json::od::value v, const TreeVisitor& tree);
Result<DirNode> read_dir_node(json::od::value v);

// Whole-text convenience readers (the text gains padding capacity).
Result<ScanOptions> parse_scan_options(std::string text);
Result<ScanResult> parse_scan_result(std::string text);

}  // namespace tw::result
