/*
 * Defines the JSON codecs for the scan records as constexpr `json::record` tables, each mapping
 * keys to members, and wraps them in write, text, read and parse functions. `ScanResult` has two
 * fixed codecs that differ only in the tree codec: `TreeCodec` for nodes and `PackedTreeCodec` for
 * rows. A budgeted packed codec is built per call. Reading hands the tree to a `TreeVisitor`;
 * without one, a `TreeBuilder` collects it and puts it back into the result. The `parse_*`
 * functions open a whole text, read its root value, then require the text to end there.
 */
#include "result/records_json.hpp"

#include <vector>

#include "json/record.hpp"

namespace tw::result {

namespace od = json::od;

namespace {

// clang-format off
constexpr auto kOptions = json::record<ScanOptions>(
    "struct ScanOptions",
    json::field("top_n", &ScanOptions::top_n),
    json::field("dup_min_mb", &ScanOptions::dup_min_mb),
    json::field("no_dup", &ScanOptions::no_dup),
    json::field("exclude", &ScanOptions::exclude, json::may_be_absent));

constexpr auto kFileEntry = json::record<FileEntry>(
    "struct FileEntry",
    json::field("path", &FileEntry::path),
    json::field("name", &FileEntry::name),
    json::field("size", &FileEntry::size),
    json::field("modified", &FileEntry::modified),
    json::field("disk", &FileEntry::disk, json::may_be_absent));

constexpr auto kTypeTotal = json::record<TypeTotal>(
    "struct TypeTotal",
    json::field("ext", &TypeTotal::ext),
    json::field("size", &TypeTotal::size),
    json::field("files", &TypeTotal::files),
    json::field("disk", &TypeTotal::disk));

constexpr auto kDupGroup = json::record<DupGroup>(
    "struct DupGroup",
    json::field("size", &DupGroup::size),
    json::field("hash", &DupGroup::hash),
    json::field("count", &DupGroup::count),
    json::field("wasted", &DupGroup::wasted),
    json::field("paths", &DupGroup::paths),
    json::field("shared_copies", &DupGroup::shared_copies, json::may_be_absent),
    json::field("stale", &DupGroup::stale, json::absent_when_empty));

// The tree's codec: nodes (what files hold), or rows (the page's answers).
template <class Tree>
constexpr auto scan_result_record(Tree tree) {
  // Shared by both codecs, so the two forms differ only in how the tree field is written and read.
  return json::record<ScanResult>(
    "struct ScanResult",
    json::field("root", &ScanResult::root),
    json::field("tree", &ScanResult::tree, tree),
    json::field("top_files", &ScanResult::top_files, json::array_of(kFileEntry)),
    json::field("duplicates", &ScanResult::duplicates, json::array_of(kDupGroup)),
    json::field("files", &ScanResult::files),
    json::field("dirs", &ScanResult::dirs),
    json::field("errors", &ScanResult::errors),
    json::field("elapsed_ms", &ScanResult::elapsed_ms),
    json::field("skipped_large", &ScanResult::skipped_large),
    json::field("cancelled", &ScanResult::cancelled, json::may_be_absent),
    json::field("types", &ScanResult::types, json::array_of(kTypeTotal), json::may_be_absent),
    json::field("skipped_remote", &ScanResult::skipped_remote, json::may_be_absent),
    json::field("excluded", &ScanResult::excluded, json::absent_when_empty),
    json::field("refreshed", &ScanResult::refreshed, json::absent_when_empty));
}
constexpr auto kScanResult = scan_result_record(TreeCodec{});
constexpr auto kPackedScanResult = scan_result_record(PackedTreeCodec{});

constexpr auto kProgress = json::record<ScanProgress>(
    "struct ScanProgress",
    json::field("files", &ScanProgress::files),
    json::field("dirs", &ScanProgress::dirs),
    json::field("phase", &ScanProgress::phase),
    json::field("folder", &ScanProgress::folder),
    json::field("bytes_hashed", &ScanProgress::bytes_hashed),
    json::field("bytes_to_hash", &ScanProgress::bytes_to_hash));
// clang-format on

template <class T, class Read>
Result<T> parse_whole(std::string& text, Read read) {
    // Takes the text by reference because `open_document` may give it padding capacity. A read
    // error is returned before the end check, and trailing content fails even after a good read.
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

void write_scan_result(json::Writer& w, const ScanResult& r) { kScanResult.write(w, r); }

namespace {

// About the length of the compact text of `tree`, so that the text of a
// large tree is written into one buffer instead of one twice as large as
// the last, again and again.
size_t compact_size_hint(const DirNode& tree) {
    // For example, 1000 nodes with 40-byte paths and 10-byte names give 1000 × (128 + 50) =
    // 178,000 bytes.
    constexpr size_t kPerNode = 128;  // keys, numbers and punctuation
    size_t total = 0;
    // An explicit stack, so deep trees do not recurse once per level.
    std::vector<const DirNode*> stack{&tree};
    while (!stack.empty()) {
        const DirNode* n = stack.back();
        stack.pop_back();
        total += kPerNode + n->path.size() + n->name.size();
        for (const DirNode& c : n->children) stack.push_back(&c);
    }
    return total;
}

}  // namespace

std::string to_json(const ScanResult& r, json::Style style) {
    std::string out;
    // Only the compact style gets the size hint.
    if (style == json::Style::compact) out.reserve(compact_size_hint(r.tree));
    json::Writer w(out, style);
    kScanResult.write(w, r);
    return out;
}

std::string to_packed_json(const ScanResult& r) {
    std::string out;
    // Packed rows are estimated at a third of the compact size.
    out.reserve(compact_size_hint(r.tree) / 3);
    json::Writer w(out, json::Style::compact);
    kPackedScanResult.write(w, r);
    return out;
}

std::string to_packed_json(const ScanResult& r, size_t budget, size_t max_failed) {
    std::string out;
    json::Writer w(out, json::Style::compact);
    // The budget is known only at run time, so this codec is built per call and nothing is
    // reserved.
    scan_result_record(PackedTreeCodec{budget, max_failed}).write(w, r);
    return out;
}

std::string to_json(const ScanProgress& p) { return json::to_text(p, kProgress); }

Result<ScanOptions> read_scan_options(od::value v) {
    ScanOptions o;
    if (auto r = kOptions.read(v, o); !r) return std::move(r).take_error();
    return o;
}

Result<ScanResult> read_scan_result(od::value v, const TreeVisitor& tree) {
    ScanResult res;
    // The tree goes to `tree` as it is read, so `res.tree` stays empty here.
    if (auto r = kScanResult.read(v, res, tree); !r) return std::move(r).take_error();
    return res;
}

Result<ScanResult> read_scan_result(od::value v) {
    TreeBuilder builder;
    auto r = read_scan_result(v, builder.visitor());
    // The built tree replaces the empty one only when the read succeeded.
    if (r) r->tree = builder.take();
    return r;
}

Result<DirNode> read_dir_node(od::value v) {
    TreeBuilder builder;
    if (auto r = visit_dir_tree(v, builder.visitor()); !r) return std::move(r).take_error();
    return builder.take();
}

Result<ScanOptions> parse_scan_options(std::string text) {
    // The text is passed by value so that the padding goes into this call's own copy.
    return parse_whole<ScanOptions>(text, [](od::value v) { return read_scan_options(v); });
}

Result<ScanResult> parse_scan_result(std::string text) {
    return parse_whole<ScanResult>(text, [](od::value v) { return read_scan_result(v); });
}

}  // namespace tw::result
