// A scan's tree streamed node by node, depth first and at any depth: out of
// JSON text, out of a tree in memory, and into JSON text. Trees can be far
// deeper than the call stack allows, so every walk keeps its own stack.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "result/records.hpp"

namespace tw::result {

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
    uint64_t disk = 0;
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
// The same events from a tree in memory. A joined path's view lasts only
// for the call that hands it over; a spelled-out one, as long as the tree.
void visit_dir_tree(const DirNode& root, const TreeVisitor& visitor);

void write_dir_node(json::Writer& w, const DirNode& root);

// The tree in rows, for the page: {"sep": S, "rows": ROW}, each row
// [name, size, files, dirs, modified, disk, error, [child rows]] and, where
// a node's path is not its parent's path, S and its name (always at the
// root), the path as a ninth element. About a quarter of the text of the
// nodes with their keys and full paths, and as much less to send and parse.
//
// Sent in part (`opened` given): a folder that is not in `opened` and has
// subfolders gets null instead of its child rows. `root_path`, when given,
// is the root's full path (a subtree's root may hold only its name).
using OpenedFolders = std::unordered_set<const DirNode*>;
void write_packed_tree(json::Writer& w, const DirNode& root, const OpenedFolders* opened = nullptr,
                       std::optional<std::string_view> root_path = std::nullopt);

// The folders sent with their subfolders when a tree goes out in part: the
// root, then the largest folders first while the rows sent stay within
// `budget`; and every folder on the way down to one of the first
// `max_failed` folders that could not be read (depth first), so that the
// failures can be listed from what was sent.
OpenedFolders folders_to_open(const DirNode& root, size_t budget, size_t max_failed);

// The folder of the tree whose full path is `path`; null when there is none.
const DirNode* find_dir_node(const DirNode& root, std::string_view path);

// Gives every node of the tree its full path (no joined paths left).
void spell_out_paths(DirNode& root);

// The full paths of a tree's nodes while it is walked depth first: one
// buffer that grows by a component on the way down and shrinks on the way
// up, so memory follows the depth, not the tree.
class PathTrail {
public:
    // Enters `node`, a child of the node entered last (or the root).
    void enter(const DirNode& node);
    // Enters a root whose full path is `path` (whatever its node holds).
    void enter_at(std::string_view path);
    void leave();
    std::string_view current() const { return std::string_view(text_).substr(starts_.back()); }
    // The path of the node entered before the current one (its parent).
    std::string_view parent() const {
        const size_t start = starts_[starts_.size() - 2];
        return std::string_view(text_).substr(start, restore_.back() - start);
    }

private:
    std::string text_;
    // Per entered node: where its path starts in text_, and text_'s length
    // before it was entered.
    std::vector<size_t> starts_;
    std::vector<size_t> restore_;
};

// Builds DirNodes from a visitor's events.
class TreeBuilder {
public:
    TreeVisitor visitor();
    // The tree, once the root has closed.
    DirNode take() { return std::move(root_); }

private:
    std::vector<DirNode> open_;
    DirNode root_;
};

// A ScanResult's tree as a field: written from memory, read into the
// TreeVisitor that the reader is given as its context.
struct TreeCodec {
    void write(json::Writer& w, const DirNode& tree) const { write_dir_node(w, tree); }
    Result<void> read(json::od::value v, DirNode&, const TreeVisitor& visitor) const {
        return visit_dir_tree(v, visitor);
    }
};

// The tree written in rows (see write_packed_tree); not read back. With a
// budget, the tree goes out in part (folders_to_open).
struct PackedTreeCodec {
    size_t budget = 0;  // 0: the whole tree
    size_t max_failed = 0;
    void write(json::Writer& w, const DirNode& tree) const {
        if (budget == 0) return write_packed_tree(w, tree);
        const OpenedFolders opened = folders_to_open(tree, budget, max_failed);
        write_packed_tree(w, tree, &opened);
    }
};

}  // namespace tw::result
