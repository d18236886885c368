/*
 * Walks directory trees depth first with explicit stacks of frames, so the depth is bounded by
 * memory rather than by the call stack. Each frame holds a node and the index of its next child.
 * PathTrail builds each node's full path in one shared buffer as the walks enter and leave nodes.
 * One record table describes a node both for writing a tree as JSON and for streaming one from a
 * simdjson on-demand document into a TreeVisitor, which TreeBuilder turns back into DirNodes.
 * folders_to_open picks the folders that write_packed_tree sends in full when a tree goes out in
 * part.
 */
#include "result/tree_stream.hpp"

#include <queue>
#include <utility>

#include "json/record.hpp"
#include "platform/paths.hpp"

namespace tw::result {

namespace od = json::od;

namespace {

// One table for a node in memory (written) and a node as a view into a
// document (read); the children are streamed by the walks below.
// clang-format off
template <class Node>
constexpr auto kNodeRecord = json::record<Node>(
    "struct DirNode",
    json::field("path", &Node::path),
    json::field("name", &Node::name),
    json::field("size", &Node::size),
    json::field("files", &Node::files),
    json::field("dirs", &Node::dirs),
    json::field("modified", &Node::modified),
    json::field("error", &Node::error, json::may_be_absent),
    json::caller_field("children"),
    json::field("disk", &Node::disk, json::may_be_absent));
// clang-format on

}  // namespace

// Records the buffer's length so leave can truncate back to it. A node that is not joined, or the
// first one entered, starts a fresh path at the buffer's end. A joined node shares its parent's
// start and appends the separator chosen from the parent's path, then its own component. Example:
// parent "/a" at start 0, child path "b": the start stays 0 and, if the separator is "/",
// current() becomes "/a/b".
void PathTrail::enter(const DirNode& node) {
    restore_.push_back(text_.size());
    if (!node.path_joined || starts_.empty()) {
        starts_.push_back(text_.size());
        text_.append(node.path);
        return;
    }
    // The parent's path ends the buffer: its children were left again.
    starts_.push_back(starts_.back());
    text_.append(platform::separator_before_name(std::string_view(text_).substr(starts_.back())));
    text_.append(node.path);
}

void PathTrail::enter_at(std::string_view path) {
    restore_.push_back(text_.size());
    starts_.push_back(text_.size());
    text_.append(path);
}

// Must pair with the latest enter or enter_at; truncating to the recorded length drops the node's
// component and any separator added for it.
void PathTrail::leave() {
    text_.resize(restore_.back());
    restore_.pop_back();
    starts_.pop_back();
}

void write_dir_node(json::Writer& w, const DirNode& root) {
    struct Frame {
        const DirNode* node;
        size_t next;
    };
    PathTrail trail;
    auto open = [&w, &trail](const DirNode& n) {
        trail.enter(n);
        // The view takes its path from the trail, so the written JSON spells out every full path
        // even where the tree holds joined ones.
        NodeView view{trail.current(), n.name, std::nullopt, n.size, n.files, n.dirs, n.modified};
        if (n.error) view.error = *n.error;
        w.begin_object();
        kNodeRecord<NodeView>.write_fields(w, view);
        w.begin_array();
    };
    std::vector<Frame> stack;
    open(root);
    stack.push_back({&root, 0});
    while (!stack.empty()) {
        // top refers into the vector, so it is used only before push_back can reallocate it.
        Frame& top = stack.back();
        if (top.next < top.node->children.size()) {
            const DirNode& child = top.node->children[top.next++];
            open(child);
            stack.push_back({&child, 0});
        } else {
            w.end_array();
            // The fields after "children" in the table are written once the children array is
            // closed.
            kNodeRecord<DirNode>.write_fields_after(w, *top.node);
            w.end_object();
            trail.leave();
            stack.pop_back();
        }
    }
}

void write_packed_tree(json::Writer& w, const DirNode& root, const OpenedFolders* opened,
                       std::optional<std::string_view> root_path) {
    const std::string_view sep = platform::path_separators().substr(0, 1);
    struct Frame {
        const DirNode* node;
        size_t next;
        bool own_path;  // the path is written: it does not follow from the parent's
    };
    PathTrail trail;
    std::vector<Frame> stack;
    auto open = [&](const DirNode& n) {
        if (stack.empty() && root_path)
            trail.enter_at(*root_path);
        else
            trail.enter(n);
        // Whether the node's path is plainly its parent's joined with its name; the root never
        // follows, so its row always carries the path.
        const bool follows =
            !stack.empty() && platform::joins_plainly(trail.current(), trail.parent(), n.name);
        w.begin_array();
        w.string(n.name);
        w.uint(n.size);
        w.uint(n.files);
        w.uint(n.dirs);
        w.uint(n.modified);
        w.uint(n.disk);
        if (n.error)
            w.string(*n.error);
        else
            w.null();
        // An unopened folder with subfolders gets null and is closed at once: it is never pushed,
        // so its trail entry is left here.
        if (opened && !n.children.empty() && !opened->contains(&n)) {
            w.null();
            if (!follows) w.string(trail.current());
            w.end_array();
            trail.leave();
            return;
        }
        w.begin_array();
        stack.push_back({&n, 0, !follows});
    };
    w.begin_object();
    w.key("sep");
    w.string(sep);
    w.key("rows");
    open(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.node->children.size()) {
            open(top.node->children[top.next++]);
        } else {
            w.end_array();
            // own_path is set when the path did not follow from the parent's.
            if (top.own_path) w.string(trail.current());
            w.end_array();
            trail.leave();
            stack.pop_back();
        }
    }
    w.end_object();
}

void spell_out_paths(DirNode& root) {
    struct Frame {
        DirNode* node;
        size_t next;
    };
    PathTrail trail;
    trail.enter(root);
    std::vector<Frame> stack{{&root, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.node->children.size()) {
            DirNode& child = top.node->children[top.next++];
            trail.enter(child);
            // The trail must be entered before path is overwritten, because enter reads the
            // child's own component.
            child.path = std::string(trail.current());
            child.path_joined = false;
            stack.push_back({&child, 0});
        } else {
            trail.leave();
            stack.pop_back();
        }
    }
}

// The on-demand parser can only move forward, so the frames keep suspended object and array
// iterators and advance them in document order.
Result<void> visit_dir_tree(od::value v, const TreeVisitor& visitor) {
    constexpr auto& table = kNodeRecord<NodeView>;
    // An explicit stack of suspended object and array iterators: the same
    // sequence of parser calls that nested loops would make, at any depth.
    struct Frame {
        NodeView node;
        std::decay_t<decltype(table)>::Seen seen;
        od::object_iterator it;
        od::object_iterator end;
        bool in_children = false;
        od::array_iterator child;
        od::array_iterator children_end;
    };
    std::vector<Frame> stack;

    auto open = [&](od::value nv) -> Result<void> {
        od::object obj;
        if (nv.get_object().get(obj) != simdjson::SUCCESS) return fail(json::type_error(nv, table.name()));
        Frame f;
        if (auto e = obj.begin().get(f.it)) return fail(json::syntax_error(e));
        if (auto e = obj.end().get(f.end)) return fail(json::syntax_error(e));
        // The frame is copied onto the stack; this push may invalidate a reference to an earlier
        // frame, which is why the loop re-reads stack.back() on each pass.
        stack.push_back(f);
        visitor.open();
        return {};
    };

    if (auto r = open(v); !r) return r;
    for (;;) {
        Frame& f = stack.back();
        // While a children array is open, each element opens a child frame; the child's close
        // advances this iterator, and the array's end resumes the object's remaining fields.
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
            // Fills f.node by key and marks it in f.seen; a true value means the key is the one
            // the table leaves to the caller, the children.
            auto children = table.read_field(key, field.value(), f.node, f.seen);
            if (!children) return std::move(children).take_error();
            if (*children) {
                od::array arr;
                if (field.value().get_array().get(arr) != simdjson::SUCCESS)
                    return fail(json::type_error(field.value(), "a sequence"));
                if (auto e = arr.begin().get(f.child)) return fail(json::syntax_error(e));
                if (auto e = arr.end().get(f.children_end)) return fail(json::syntax_error(e));
                f.in_children = true;
                continue;
            }
            ++f.it;
            continue;
        }
        // Fails when a field not marked may_be_absent never appeared, so close always sees a
        // complete node.
        if (auto done = table.check_complete(f.seen); !done) return done;
        visitor.close(f.node);
        stack.pop_back();
        if (stack.empty()) return {};
        // Moves the parent's array iterator past the child that has just closed.
        ++stack.back().child;
    }
}

// Each node is opened when pushed and closed after its children, in the same event order as the
// JSON walk.
void visit_dir_tree(const DirNode& root, const TreeVisitor& visitor) {
    struct Frame {
        const DirNode* node;
        size_t next;
    };
    std::vector<Frame> stack{{&root, 0}};
    PathTrail trail;
    trail.enter(root);
    visitor.open();
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.node->children.size()) {
            const DirNode& child = top.node->children[top.next++];
            stack.push_back({&child, 0});
            trail.enter(child);
            visitor.open();
            continue;
        }
        const DirNode& n = *top.node;
        // A spelled-out path is the tree's own, which outlives the call.
        const std::string_view path = n.path_joined ? trail.current() : std::string_view(n.path);
        // Unlike the view written to JSON, this one carries disk, since close receives the whole
        // node at once.
        NodeView view{path, n.name, std::nullopt, n.size, n.files, n.dirs, n.modified, n.disk};
        if (n.error) view.error = *n.error;
        visitor.close(view);
        trail.leave();
        stack.pop_back();
    }
}

// open pushes an empty node; children closed meanwhile are appended to it. close pops it, fills
// its fields by copying the views into owned strings, then appends it to its parent, or keeps it
// as the root when no node is left open.
TreeVisitor TreeBuilder::visitor() {
    return {[this] { open_.emplace_back(); },
            [this](const NodeView& v) {
                DirNode n = std::move(open_.back());
                open_.pop_back();
                n.path = v.path;
                n.name = v.name;
                if (v.error) n.error = std::string(*v.error);
                n.size = v.size;
                n.files = v.files;
                n.dirs = v.dirs;
                n.modified = v.modified;
                n.disk = v.disk;
                if (open_.empty())
                    root_ = std::move(n);
                else
                    open_.back().children.push_back(std::move(n));
            }};
}

// The first phase stops once max_failed unreadable folders have been met. For each one, every
// folder on the stack, that is each of its ancestors, is opened.
OpenedFolders folders_to_open(const DirNode& root, size_t budget, size_t max_failed) {
    OpenedFolders opened{&root};
    // The way down to the folders that could not be read: the stack of a
    // depth-first walk holds it.
    struct Frame {
        const DirNode* node;
        size_t next;
    };
    std::vector<Frame> stack{{&root, 0}};
    size_t failed = 0;
    while (!stack.empty() && failed < max_failed) {
        Frame& top = stack.back();
        if (top.next == top.node->children.size()) {
            stack.pop_back();
            continue;
        }
        const DirNode& child = top.node->children[top.next++];
        if (child.error) {
            ++failed;
            for (const Frame& f : stack) opened.insert(f.node);
        }
        if (!child.children.empty()) stack.push_back({&child, 0});
    }
    // Then the largest folders while the rows stay within the budget.
    size_t rows = 1;
    for (const DirNode* n : opened) rows += n->children.size();
    using Ranked = std::pair<uint64_t, const DirNode*>;
    // Largest size on top; equal sizes are ordered by address.
    std::priority_queue<Ranked> next;
    auto offer = [&](const DirNode& n) {
        for (const DirNode& c : n.children)
            if (!c.children.empty()) next.push({c.size, &c});
    };
    for (const DirNode* n : opened) offer(*n);
    while (!next.empty()) {
        const DirNode* n = next.top().second;
        next.pop();
        // A folder can be offered while already opened by the failure phase, or offered twice; it
        // is counted only once.
        if (opened.contains(n)) continue;
        // Stops at the first candidate that does not fit, even if a smaller one later in the queue
        // would.
        if (rows + n->children.size() > budget) break;
        rows += n->children.size();
        opened.insert(n);
        offer(*n);
    }
    return opened;
}

const DirNode* find_dir_node(const DirNode& root, std::string_view path) {
    struct Frame {
        const DirNode* node;
        size_t next;
    };
    PathTrail trail;
    trail.enter(root);
    if (trail.current() == path) return &root;
    std::vector<Frame> stack{{&root, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        // The frame's node was entered when it was pushed, so its trail entry is left as it is
        // popped.
        if (top.next == top.node->children.size()) {
            trail.leave();
            stack.pop_back();
            continue;
        }
        const DirNode& child = top.node->children[top.next++];
        trail.enter(child);
        const std::string_view here = trail.current();
        if (here == path) return &child;
        // Only a folder whose path begins the one looked for can hold it.
        if (path.starts_with(here) && !child.children.empty()) {
            stack.push_back({&child, 0});
        } else {
            // The child was not pushed, so its trail entry is left at once.
            trail.leave();
        }
    }
    return nullptr;
}

}  // namespace tw::result
