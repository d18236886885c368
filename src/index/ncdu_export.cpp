/*
 * Writes an index as an ncdu-style JSON export and hands the text to `out` in chunks of about a
 * megabyte. A depth-first walk, with an explicit stack of child ranges in layout order, gives each
 * folder a nested array headed by its own item and each file a single item. Reaching the end of a
 * range closes that folder's array. After `out` fails once, later text is dropped and false is
 * returned.
 */
#include "index/ncdu_export.hpp"

#include <string>
#include <vector>

#include "json/writer.hpp"
#include "result/model.hpp"

namespace tw::index {
namespace {

// Leaves the object open so callers can add fields. The time goes out in seconds: 1500 ms becomes
// 1.
void append_item(std::string& buf, std::string_view name, const Row& r) {
    buf.append("{\"name\":");
    json::append_quoted(buf, name);
    if (!is_folder(r)) {
        buf.append(",\"asize\":").append(std::to_string(r.size));
        buf.append(",\"dsize\":").append(std::to_string(r.disk));
    }
    buf.append(",\"mtime\":").append(std::to_string(r.modified / 1000));
}

}  // namespace

bool write_ncdu_export(const Index& x, const result::ExportHeader& header,
                       const std::function<bool(std::string_view)>& out) {
    constexpr size_t kChunk = 1 << 20;
    std::string buf;
    bool ok = true;
    // After a failure, `out` is never called again, but the buffer is still cleared so it stays
    // bounded.
    auto flush = [&] {
        if (ok) ok = out(buf);
        buf.clear();
    };
    result::append_ncdu_header(buf, header);

    // A folder opens an array whose first item describes it; the roots go by
    // their whole paths.
    auto open = [&](uint32_t row) {
        const Row& r = x.rows[row];
        buf.append(",\n[");
        append_item(buf, (r.flags & kOwnPath) ? std::string_view(path_of(x, row)) : name_of(x, r), r);
        // A stopped walk is not marked as a read error.
        if (const std::string* e = error_of(x, r); e && *e != result::kStopped)
            buf.append(",\"read_error\":true");
        buf.push_back('}');
    };
    struct Frame {
        uint32_t next;
        uint32_t end;
    };
    open(0);
    const auto [first, last] = child_range(x, 0);
    std::vector<Frame> stack{{first, last}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.end) {
            buf.push_back(']');
            stack.pop_back();
        } else {
            const uint32_t row = top.next++;
            const Row& r = x.rows[row];
            if (is_folder(r)) {
                open(row);
                const auto [f, l] = child_range(x, row);
                stack.push_back({f, l});
            } else {
                buf.append(",\n");
                append_item(buf, name_of(x, r), r);
                buf.push_back('}');
            }
        }
        // Checked after each step, so a chunk may overrun kChunk by one item.
        if (buf.size() >= kChunk) flush();
    }
    // The root's array was closed when its frame was popped; this bracket ends the outer one.
    buf.append("]\n");
    flush();
    return ok;
}

}  // namespace tw::index
