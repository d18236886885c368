// JSON forms of the scan records: written with keys in declared order,
// read back with keys in any order.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "scan/records.hpp"

namespace tw::scan {

void write_scan_result(json::Writer& w, const ScanResult& r);
void write_dir_node(json::Writer& w, const DirNode& root);
void write_file_entry(json::Writer& w, const FileEntry& f);
void write_dup_group(json::Writer& w, const DupGroup& g);

std::string to_json(const ScanResult& r, json::Style style = json::Style::compact);
std::string to_json(const ScanProgress& p);

// One directory node as a reader or a walk over a tree sees it. The views
// stay valid as long as the document (or the tree) they come from.
struct NodeView {
    std::string_view path;
    std::string_view name;
    std::optional<std::string_view> error;
    uint64_t size = 0;
    uint64_t files = 0;
    uint64_t dirs = 0;
    uint64_t modified = 0;
};

// Receives a tree node by node, depth first: `open` when a node begins
// (before its fields are known: keys come in any order), `close` when it
// ends, after all its children. Nodes are opened in pre-order.
struct TreeVisitor {
    std::function<void()> open;
    std::function<void(const NodeView&)> close;
};

// Streams a DirNode from JSON to the visitor without building the tree.
Result<void> visit_dir_tree(json::od::value v, const TreeVisitor& visitor);
// The same events from a tree in memory.
void visit_dir_tree(const DirNode& root, const TreeVisitor& visitor);

Result<ScanOptions> read_scan_options(json::od::value v);
Result<ScanResult> read_scan_result(json::od::value v);
// Reads a ScanResult whose tree goes to `tree` instead of into the result.
Result<ScanResult> read_scan_result(json::od::value v, const TreeVisitor& tree);
Result<DirNode> read_dir_node(json::od::value v);

// Whole-text convenience readers (the text gains padding capacity).
Result<ScanOptions> parse_scan_options(std::string text);
Result<ScanResult> parse_scan_result(std::string text);

}  // namespace tw::scan
