/*
 * Writes scan records as JSON through json::Writer and reads them back from simdjson on-demand
 * values. In both directions the directory tree is walked with explicit stacks rather than
 * recursion. Writing opens a node's object and children array, then closes both when that node's
 * frame pops. Reading ignores unknown keys, rejects repeated keys through SeenKeys, and requires
 * every listed key except those masked as optional. visit_dir_tree streams nodes as open/close
 * events, and TreeBuilder turns those events back into DirNodes. parse_whole wraps a reader with
 * document opening and an end-of-input check.
 */
#include "scan/records_json.hpp"

#include <array>

namespace tw::scan {

namespace od = json::od;
using json::SeenKeys;
using json::assign;
using json::key_index;

// ---- writing -----------------------------------------------------------

namespace {

// Leaves both the node's object and its children array open; write_dir_node closes them after the
// last child. A missing error is written as null, so the key is always present.
void write_node_fields(json::Writer& w, const DirNode& n) {
    w.begin_object();
    w.key("path");
    w.string(n.path);
    w.key("name");
    w.string(n.name);
    w.key("size");
    w.uint(n.size);
    w.key("files");
    w.uint(n.files);
    w.key("dirs");
    w.uint(n.dirs);
    w.key("modified");
    w.uint(n.modified);
    w.key("error");
    if (n.error)
        w.string(*n.error);
    else
        w.null();
    w.key("children");
    w.begin_array();
}

}  // namespace

// Trace for a root with one childless child A: write root fields and push root; root's next 0 < 1,
// so write A and push A; A has no children, so close A's array and object and pop; root's next is
// now 1, so close root.
void write_dir_node(json::Writer& w, const DirNode& root) {
    // An explicit stack: trees can be far deeper than the call stack allows.
    struct Frame {
        const DirNode* node;
        size_t next;
    };
    std::vector<Frame> stack;
    write_node_fields(w, root);
    stack.push_back({&root, 0});
    while (!stack.empty()) {
        // top is not used after push_back, which may reallocate the stack and invalidate this
        // reference.
        Frame& top = stack.back();
        if (top.next < top.node->children.size()) {
            // next is advanced before the child's frame is pushed, so the parent resumes at its
            // following child when that frame pops.
            const DirNode& child = top.node->children[top.next++];
            write_node_fields(w, child);
            stack.push_back({&child, 0});
        } else {
            w.end_array();
            w.end_object();
            stack.pop_back();
        }
    }
}

void write_file_entry(json::Writer& w, const FileEntry& f) {
    w.begin_object();
    w.key("path");
    w.string(f.path);
    w.key("name");
    w.string(f.name);
    w.key("size");
    w.uint(f.size);
    w.key("modified");
    w.uint(f.modified);
    w.end_object();
}

void write_dup_group(json::Writer& w, const DupGroup& g) {
    w.begin_object();
    w.key("size");
    w.uint(g.size);
    w.key("hash");
    w.string(g.hash);
    w.key("count");
    w.uint(g.count);
    w.key("wasted");
    w.uint(g.wasted);
    w.key("paths");
    w.begin_array();
    for (const std::string& p : g.paths) w.string(p);
    w.end_array();
    w.end_object();
}

void write_scan_result(json::Writer& w, const ScanResult& r) {
    w.begin_object();
    w.key("root");
    w.string(r.root);
    w.key("tree");
    write_dir_node(w, r.tree);
    w.key("top_files");
    w.begin_array();
    for (const FileEntry& f : r.top_files) write_file_entry(w, f);
    w.end_array();
    w.key("duplicates");
    w.begin_array();
    for (const DupGroup& g : r.duplicates) write_dup_group(w, g);
    w.end_array();
    w.key("files");
    w.uint(r.files);
    w.key("dirs");
    w.uint(r.dirs);
    w.key("errors");
    w.uint(r.errors);
    w.key("elapsed_ms");
    w.uint(r.elapsed_ms);
    w.key("skipped_large");
    w.uint(r.skipped_large);
    w.key("cancelled");
    w.boolean(r.cancelled);
    w.end_object();
}

std::string to_json(const ScanResult& r, json::Style style) {
    std::string out;
    json::Writer w(out, style);
    write_scan_result(w, r);
    return out;
}

std::string to_json(const ScanProgress& p) {
    std::string out;
    // Progress payloads are always compact, whatever style full results use.
    json::Writer w(out, json::Style::compact);
    w.begin_object();
    w.key("files");
    w.uint(p.files);
    w.key("dirs");
    w.uint(p.dirs);
    w.key("phase");
    w.string(p.phase);
    w.key("folder");
    w.string(p.folder);
    w.key("bytes_hashed");
    w.uint(p.bytes_hashed);
    w.key("bytes_to_hash");
    w.uint(p.bytes_to_hash);
    w.end_object();
    return out;
}

// ---- reading -----------------------------------------------------------

namespace {

// The position of each key is its index in read_node_scalar and its bit in SeenKeys: error is 6
// and children is 7.
constexpr std::array<const char*, 8> kNodeKeys = {"path",     "name",  "size",    "files",
                                                  "dirs", "modified", "error", "children"};
constexpr unsigned kNodeChildren = 7;
// Only error may be absent; children must appear even when the array is empty.
constexpr uint32_t kNodeOptional = 1u << 6;  // error

// Index 7 (children) is handled by the caller and never reaches this switch; any unlisted index
// falls through to success.
Result<void> read_node_scalar(NodeView& n, unsigned index, od::value v) {
    switch (index) {
        // Views point into the parsed document, so a NodeView is valid only while that document
        // lives.
        case 0: return assign(json::read_string_view(v), n.path);
        case 1: return assign(json::read_string_view(v), n.name);
        case 2: return assign(json::read_u64(v), n.size);
        case 3: return assign(json::read_u64(v), n.files);
        case 4: return assign(json::read_u64(v), n.dirs);
        case 5: return assign(json::read_u64(v), n.modified);
        case 6: return assign(json::read_optional_string_view(v), n.error);
    }
    return {};
}

Result<FileEntry> read_file_entry(od::value v) {
    static constexpr std::array<const char*, 4> keys = {"path", "name", "size", "modified"};
    FileEntry f;
    SeenKeys seen;
    // An unknown key returns success and is skipped, and a repeated key fails at mark. The default
    // case can only be index 3, modified.
    auto r = json::for_each_field(v, "struct FileEntry", [&](std::string_view key, od::value fv) -> Result<void> {
        const int i = key_index(keys, key);
        if (i < 0) return {};
        if (auto m = seen.mark(static_cast<unsigned>(i), key); !m) return m;
        switch (i) {
            case 0: return assign(json::read_string(fv), f.path);
            case 1: return assign(json::read_string(fv), f.name);
            case 2: return assign(json::read_u64(fv), f.size);
            default: return assign(json::read_u64(fv), f.modified);
        }
    });
    if (!r) return std::move(r).take_error();
    // All four keys are required; none is masked as optional.
    if (auto m = seen.require(keys); !m) return std::move(m).take_error();
    return f;
}

Result<DupGroup> read_dup_group(od::value v) {
    static constexpr std::array<const char*, 5> keys = {"size", "hash", "count", "wasted", "paths"};
    DupGroup g;
    SeenKeys seen;
    auto r = json::for_each_field(v, "struct DupGroup", [&](std::string_view key, od::value fv) -> Result<void> {
        const int i = key_index(keys, key);
        if (i < 0) return {};
        if (auto m = seen.mark(static_cast<unsigned>(i), key); !m) return m;
        switch (i) {
            case 0: return assign(json::read_u64(fv), g.size);
            case 1: return assign(json::read_string(fv), g.hash);
            case 2: return assign(json::read_u64(fv), g.count);
            case 3: return assign(json::read_u64(fv), g.wasted);
            default:
                // Paths are appended one element at a time; a single non-string element fails the
                // whole group and so the whole read.
                return json::for_each_element(fv, "a sequence", [&](od::value ev) -> Result<void> {
                    auto s = json::read_string(ev);
                    if (!s) return std::move(s).take_error();
                    g.paths.push_back(std::move(*s));
                    return {};
                });
        }
    });
    if (!r) return std::move(r).take_error();
    if (auto m = seen.require(keys); !m) return std::move(m).take_error();
    return g;
}

}  // namespace

// Each frame walks one node's fields with it/end. While in_children is set, the frame walks that
// node's children array with child/children_end. Events for {"children":[{...}]} come out as
// open(root), open(child), close(child), close(root).
Result<void> visit_dir_tree(od::value v, const TreeVisitor& visitor) {
    // An explicit stack of suspended object and array iterators: the same
    // sequence of parser calls that nested loops would make, at any depth.
    struct Frame {
        NodeView node;
        SeenKeys seen;
        od::object_iterator it;
        od::object_iterator end;
        bool in_children = false;
        od::array_iterator child;
        od::array_iterator children_end;
    };
    std::vector<Frame> stack;

    // The frame is pushed before visitor.open(), so nodes open in document order, before any of
    // their fields are read.
    auto open = [&](od::value nv) -> Result<void> {
        od::object obj;
        if (nv.get_object().get(obj) != simdjson::SUCCESS) return fail(json::type_error(nv, "struct DirNode"));
        Frame f;
        if (auto e = obj.begin().get(f.it)) return fail(json::syntax_error(e));
        if (auto e = obj.end().get(f.end)) return fail(json::syntax_error(e));
        // push_back may reallocate the stack, which is why the loop re-reads stack.back() on every
        // turn instead of holding a frame across iterations.
        stack.push_back(f);
        visitor.open();
        return {};
    };

    if (auto r = open(v); !r) return r;
    for (;;) {
        Frame& f = stack.back();
        // While a children array is being read, the next element gets its own frame on top of this
        // one. Once the array ends, the field iterator moves past the children field.
        if (f.in_children) {
            if (f.child != f.children_end) {
                od::value cv;
                if (auto e = (*f.child).get(cv)) return fail(json::syntax_error(e));
                if (auto r = open(cv); !r) return r;
            } else {
                f.in_children = false;
                ++f.it;
            }
            continue;
        }
        if (f.it != f.end) {
            od::field field;
            if (auto e = (*f.it).get(field)) return fail(json::syntax_error(e));
            std::string_view key;
            if (auto e = field.unescaped_key().get(key)) return fail(json::syntax_error(e));
            const int i = key_index(kNodeKeys, key);
            // Keys not in kNodeKeys are passed over by advancing the field iterator without
            // reading their value.
            if (i >= 0) {
                if (auto m = f.seen.mark(static_cast<unsigned>(i), key); !m) return m;
                if (static_cast<unsigned>(i) == kNodeChildren) {
                    od::array arr;
                    if (field.value().get_array().get(arr) != simdjson::SUCCESS)
                        return fail(json::type_error(field.value(), "a sequence"));
                    if (auto e = arr.begin().get(f.child)) return fail(json::syntax_error(e));
                    if (auto e = arr.end().get(f.children_end)) return fail(json::syntax_error(e));
                    f.in_children = true;
                    // f.it is not advanced here; it moves past this field only once the array has
                    // been fully read.
                    continue;
                }
                if (auto r = read_node_scalar(f.node, static_cast<unsigned>(i), field.value()); !r) return r;
            }
            ++f.it;
            continue;
        }
        // The node is closed only after all its fields and children are consumed, so every scalar
        // is known whatever order the keys came in.
        if (auto m = f.seen.require(kNodeKeys, kNodeOptional); !m) return m;
        visitor.close(f.node);
        stack.pop_back();
        if (stack.empty()) return {};
        // The parent is still in_children; advancing its array iterator makes the next turn open
        // the following sibling or finish the array.
        ++stack.back().child;
    }
}

// This mirrors the streaming version: open on push, close on pop, so a tree in memory yields the
// same event order as its JSON. The views point into the tree's own strings.
void visit_dir_tree(const DirNode& root, const TreeVisitor& visitor) {
    struct Frame {
        const DirNode* node;
        size_t next;
    };
    std::vector<Frame> stack{{&root, 0}};
    visitor.open();
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.node->children.size()) {
            const DirNode& child = top.node->children[top.next++];
            stack.push_back({&child, 0});
            visitor.open();
            continue;
        }
        const DirNode& n = *top.node;
        // error starts as nullopt and is set only when the node has one.
        NodeView view{n.path, n.name, std::nullopt, n.size, n.files, n.dirs, n.modified};
        if (n.error) view.error = *n.error;
        visitor.close(view);
        stack.pop_back();
    }
}

namespace {

// Builds DirNodes from the visitor's events.
struct TreeBuilder {
    // Holds one entry per opened node not yet closed. Children close before their parent, so each
    // closed child is appended to the entry below it in document order. The outermost node goes to
    // root.
    std::vector<DirNode> open_nodes;
    DirNode root;

    TreeVisitor visitor() {
        return {[this] { open_nodes.emplace_back(); },
                [this](const NodeView& v) {
                    DirNode n = std::move(open_nodes.back());
                    open_nodes.pop_back();
                    n.path = v.path;
                    n.name = v.name;
                    // The error is copied into an owned string because the view dies with the
                    // document.
                    if (v.error) n.error = std::string(*v.error);
                    n.size = v.size;
                    n.files = v.files;
                    n.dirs = v.dirs;
                    n.modified = v.modified;
                    if (open_nodes.empty())
                        root = std::move(n);
                    else
                        open_nodes.back().children.push_back(std::move(n));
                }};
    }
};

}  // namespace

Result<DirNode> read_dir_node(od::value v) {
    TreeBuilder builder;
    // On failure the partly built nodes are dropped with the builder.
    if (auto r = visit_dir_tree(v, builder.visitor()); !r) return std::move(r).take_error();
    return std::move(builder.root);
}

Result<ScanOptions> read_scan_options(od::value v) {
    static constexpr std::array<const char*, 3> keys = {"top_n", "dup_min_mb", "no_dup"};
    ScanOptions o;
    SeenKeys seen;
    auto r = json::for_each_field(v, "struct ScanOptions", [&](std::string_view key, od::value fv) -> Result<void> {
        const int i = key_index(keys, key);
        if (i < 0) return {};
        if (auto m = seen.mark(static_cast<unsigned>(i), key); !m) return m;
        switch (i) {
            case 0: return assign(json::read_u64(fv), o.top_n);
            case 1: return assign(json::read_f64(fv), o.dup_min_mb);
            default: return assign(json::read_bool(fv), o.no_dup);
        }
    });
    if (!r) return std::move(r).take_error();
    if (auto m = seen.require(keys); !m) return std::move(m).take_error();
    return o;
}

// The tree events feed the builder; the finished tree is moved into the result only when the whole
// read succeeded.
Result<ScanResult> read_scan_result(od::value v) {
    TreeBuilder builder;
    auto r = read_scan_result(v, builder.visitor());
    if (r) r->tree = std::move(builder.root);
    return r;
}

Result<ScanResult> read_scan_result(od::value v, const TreeVisitor& tree) {
    static constexpr std::array<const char*, 10> keys = {
        "root", "tree", "top_files", "duplicates", "files", "dirs", "errors", "elapsed_ms", "skipped_large", "cancelled"};
    ScanResult res;
    SeenKeys seen;
    auto r = json::for_each_field(v, "struct ScanResult", [&](std::string_view key, od::value fv) -> Result<void> {
        const int i = key_index(keys, key);
        if (i < 0) return {};
        if (auto m = seen.mark(static_cast<unsigned>(i), key); !m) return m;
        switch (i) {
            case 0: return assign(json::read_string(fv), res.root);
            case 1: return visit_dir_tree(fv, tree);
            case 2:
                return json::for_each_element(fv, "a sequence", [&](od::value ev) -> Result<void> {
                    auto f = read_file_entry(ev);
                    if (!f) return std::move(f).take_error();
                    res.top_files.push_back(std::move(*f));
                    return {};
                });
            case 3:
                return json::for_each_element(fv, "a sequence", [&](od::value ev) -> Result<void> {
                    auto g = read_dup_group(ev);
                    if (!g) return std::move(g).take_error();
                    res.duplicates.push_back(std::move(*g));
                    return {};
                });
            case 4: return assign(json::read_u64(fv), res.files);
            case 5: return assign(json::read_u64(fv), res.dirs);
            case 6: return assign(json::read_u64(fv), res.errors);
            case 7: return assign(json::read_u64(fv), res.elapsed_ms);
            case 8: return assign(json::read_u64(fv), res.skipped_large);
            default: return assign(json::read_bool(fv), res.cancelled);
        }
    });
    if (!r) return std::move(r).take_error();
    // Bit 9 masks cancelled as optional; the other nine keys are required.
    if (auto m = seen.require(keys, 1u << 9); !m) return std::move(m).take_error();
    return res;
}

namespace {

// Steps run in order: open the document, take its root, read the value, then check that nothing
// follows it. A read error is returned before the end check runs.
template <class T, class Read>
Result<T> parse_whole(std::string& text, Read read) {
    json::Document d;
    if (auto r = json::open_document(d, text); !r) return std::move(r).take_error();
    auto root = json::root_value(d);
    if (!root) return std::move(root).take_error();
    Result<T> value = read(*root);
    if (!value) return value;
    if (auto r = json::check_at_end(d); !r) return std::move(r).take_error();
    return value;
}

}  // namespace

Result<ScanOptions> parse_scan_options(std::string text) {
    return parse_whole<ScanOptions>(text, [](od::value v) { return read_scan_options(v); });
}

Result<ScanResult> parse_scan_result(std::string text) {
    return parse_whole<ScanResult>(text, [](od::value v) { return read_scan_result(v); });
}

}  // namespace tw::scan
