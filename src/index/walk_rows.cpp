#include "index/walk_rows.hpp"

#include <algorithm>
#include <cstring>

#include "index/limits.hpp"

namespace tw::index {

// ---- WalkRows

void WalkRows::open_block() { open_at_ = segments_.empty() ? 0 : segments_.back().size(); }

void WalkRows::grow() {
    // The open block moves to a segment of its own that has room for it
    // and more: blocks never straddle two segments.
    const size_t last = segments_.empty() ? 0 : segments_.back().capacity();
    const size_t open = segments_.empty() ? 0 : segments_.back().size() - open_at_;
    const size_t capacity = std::max({kWalkSegmentRows, open * 2, std::min(last * 2, kMaxWalkSegmentRows)});
    std::vector<Row> fresh;
    fresh.reserve(capacity);
    if (open > 0) {
        std::vector<Row>& from = segments_.back();
        fresh.insert(fresh.end(), from.begin() + static_cast<std::ptrdiff_t>(open_at_), from.end());
        from.resize(open_at_);
    }
    segments_.push_back(std::move(fresh));
    open_at_ = 0;
}

bool WalkRows::add(std::string_view name, uint32_t place, uint32_t subfolder,
                   const result::FileFacts& facts) {
    name = name.substr(0, kMaxNameLength);
    if (rows_ >= kMaxEntries || names_.size() + name.size() > kMaxNameBytes) {
        too_big_ = true;
        return false;
    }
    if (segments_.empty() || segments_.back().size() == segments_.back().capacity()) grow();
    Row& r = segments_.back().emplace_back();
    r.size = facts.size;
    r.disk = facts.disk;
    r.modified = facts.modified;
    r.name_at = static_cast<uint32_t>(names_.size());
    r.name_length = static_cast<uint16_t>(name.size());
    r.parent = place;
    r.folder = subfolder;
    names_.append(name);
    rows_ += 1;
    return true;
}

std::span<Row> WalkRows::close_block() {
    if (segments_.empty()) return {};
    std::vector<Row>& s = segments_.back();
    return std::span<Row>(s.data() + open_at_, s.size() - open_at_);
}

void sort_rows(std::span<Row> block) {
    std::sort(block.begin(), block.end(), [](const Row& a, const Row& b) {
        return a.size != b.size ? a.size > b.size : a.parent < b.parent;
    });
}

// ---- Layout

Layout::Layout(const std::vector<WalkRows>& spaces, std::string_view root_name, std::string_view root_path) {
    uint64_t rows = 1;
    uint64_t names = root_name.size();
    for (const WalkRows& s : spaces) {
        rows += s.rows();
        names += s.names().size();
        too_big_ = too_big_ || s.too_big();
    }
    if (too_big_ || rows > kMaxEntries || names > kMaxNameBytes) {
        too_big_ = true;
        return;
    }
    x_.rows.reserve(rows);
    x_.names.reserve(names);
    for (const WalkRows& s : spaces) {
        name_base_.push_back(static_cast<uint32_t>(x_.names.size()));
        x_.names.append(s.names());
    }
    Row root;
    root.name_at = static_cast<uint32_t>(x_.names.size());
    root_name = root_name.substr(0, kMaxNameLength);
    root.name_length = static_cast<uint16_t>(root_name.size());
    root.flags = kOwnPath;
    x_.names.append(root_name);
    x_.rows.push_back(root);
    x_.own_paths.emplace_back(0, std::string(root_path));
}

void Layout::set_root(const result::FileFacts& totals) {
    if (too_big_) return;
    Row& r = x_.rows[0];
    r.size = totals.size;
    r.disk = totals.disk;
    r.modified = totals.modified;
}

uint32_t Layout::place(uint32_t row, std::span<const Row> block, uint32_t space, uint64_t items,
                       const std::string* error) {
    if (too_big_) return 0;
    Folder f;
    f.first = static_cast<uint32_t>(x_.rows.size());
    f.count = static_cast<uint32_t>(block.size());
    f.items = static_cast<uint32_t>(std::min<uint64_t>(items, kMaxEntries));
    if (error) {
        f.error = static_cast<uint32_t>(x_.errors.size());
        x_.errors.push_back(*error);
    }
    x_.rows[row].folder = static_cast<uint32_t>(x_.folders.size());
    x_.folders.push_back(f);
    const uint32_t base = block.empty() ? 0 : name_base_[space];
    x_.rows.insert(x_.rows.end(), block.begin(), block.end());
    for (size_t i = f.first; i < x_.rows.size(); ++i) {
        Row& r = x_.rows[i];
        r.parent = row;
        r.folder = kNone;  // a subfolder's record comes when it is placed
        r.name_at += base;
    }
    return f.first;
}

Result<Index> Layout::finish() {
    if (too_big_) return fail("结果过大，无法建立索引");
    x_.folders.shrink_to_fit();
    x_.errors.shrink_to_fit();
    return std::move(x_);
}

}  // namespace tw::index
