/*
 * Builds the CSV report in two steps. First, a visitor records one row per directory as the tree
 * streams by. Then write sorts those rows by size and appends the largest files and every
 * duplicate path after them. The rows point into the tree's path storage, so that tree must
 * outlive the write. build_csv_report ties the steps into one string.
 */
#include "report/csv.hpp"

#include <algorithm>

#include "report/size_text.hpp"

namespace tw::report {

std::string csv_field(std::string_view text) {
    // Text without a special character is returned unchanged. Otherwise each quote is doubled
    // inside the surrounding quotes, so a,"b becomes "a,""b".
    if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

result::TreeVisitor CsvDirs::visitor() {
    // Opening a node reserves its row at once. This keeps rows in pre-order even though a node's
    // path and size arrive only when it closes. open_ remembers which row each open node owns.
    return {[this] {
                open_.push_back(rows_.size());
                rows_.emplace_back();
            },
            [this](const result::NodeView& n) {
                rows_[open_.back()] = Row{n.path, n.size};
                open_.pop_back();
            }};
}

void CsvDirs::write(const result::ScanResult& rest, const std::function<void(std::string_view)>& out) {
    // Stable, so directories of equal size keep their pre-order.
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.size > b.size; });
    std::string buf = "type,path,size_bytes,size_human";
    // Each call ends the previous line, then hands the buffer on once it reaches 1 MiB. The final
    // out call after the loops sends the rest, so no line break ends the document.
    auto line = [&] {
        buf.append("\r\n");
        if (buf.size() >= (1 << 20)) {
            out(buf);
            buf.clear();
        }
    };
    for (const Row& r : rows_) {
        line();
        buf.append("dir,").append(csv_field(r.path)).append(",").append(std::to_string(r.size));
        buf.append(",").append(human_size(r.size));
    }
    for (const result::FileEntry& f : rest.top_files) {
        line();
        buf.append("file,").append(csv_field(f.path)).append(",").append(std::to_string(f.size));
        buf.append(",").append(human_size(f.size)).append(",top");
    }
    for (const result::DupGroup& g : rest.duplicates) {
        const std::string tail = "," + std::to_string(g.size) + "," + human_size(g.size) + "," +
                                 std::to_string(g.count) + " copies/reclaim " + human_size(g.wasted);
        for (const std::string& p : g.paths) {
            line();
            buf.append("duplicate,").append(csv_field(p)).append(tail);
        }
    }
    out(buf);
}

std::string build_csv_report(const result::ScanResult& result) {
    // The rows keep views of the paths: a tree that spells them out holds them
    // still (a walked tree builds them on the way).
    result::DirNode tree = result.tree;
    result::spell_out_paths(tree);
    CsvDirs dirs;
    result::visit_dir_tree(tree, dirs.visitor());
    std::string doc;
    dirs.write(result, [&](std::string_view piece) { doc.append(piece); });
    return doc;
}

}  // namespace tw::report
