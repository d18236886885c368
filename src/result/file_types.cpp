/*
 * Counts files by extension during a scan and hands back the largest types at the end. add caches
 * the entry it touched last, so runs of one extension skip hashing. merge folds another tally into
 * this one. take regroups names that are not valid UTF-8, then orders and cuts the list.
 */
#include "result/file_types.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace tw::result {

std::string_view file_type(std::string_view name, std::string& scratch) {
    const size_t dot = name.rfind('.');
    // A trailing dot, as in "a.", passes this test and yields an empty type.
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string_view ext = name.substr(dot + 1);
    const auto upper = std::find_if(ext.begin(), ext.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    // Without capitals the view points into name itself. Otherwise it points into scratch, valid
    // only until the next call; Photo.JPG gives jpg.
    if (upper == ext.end()) return ext;
    scratch.assign(ext);
    for (char& c : scratch)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return scratch;
}

void TypeTally::add(std::string_view name, uint64_t size, uint64_t disk) {
    const std::string_view ext = file_type(name, scratch_);
    // The cached key is compared by value because each call's type is a fresh view.
    if (!last_ || *last_key_ != ext) {
        auto it = totals_.find(ext);
        if (it == totals_.end()) it = totals_.emplace(std::string(ext), Totals{}).first;
        last_key_ = &it->first;
        last_ = &it->second;
    }
    last_->size += size;
    last_->files += 1;
    last_->disk += disk;
}

void TypeTally::merge(TypeTally& other) {
    for (auto& [ext, t] : other.totals_) {
        Totals& mine = totals_[ext];
        mine.size += t.size;
        mine.files += t.files;
        mine.disk += t.disk;
    }
    // The other tally's cached pointers would point at erased entries, so they are reset along
    // with it.
    other.totals_.clear();
    other.last_key_ = nullptr;
    other.last_ = nullptr;
}

std::vector<TypeTotal> TypeTally::take(size_t limit) {
    // Names that are not UTF-8 are merged by the text they are shown as.
    std::unordered_map<std::string, Totals, Hash, std::equal_to<>> shown;
    // First pass: the totals of names that are not UTF-8 are grouped by their lossy text.
    for (auto& [ext, t] : totals_) {
        if (is_valid_utf8(ext)) continue;
        Totals& s = shown[lossy_utf8(ext)];
        s.size += t.size;
        s.files += t.files;
        s.disk += t.disk;
    }
    std::vector<TypeTotal> out;
    out.reserve(totals_.size());
    for (auto& [ext, t] : totals_)
        if (is_valid_utf8(ext)) {
            // A valid name equal to such a group's text takes that group's totals, so the type
            // appears only once.
            auto merged = shown.find(ext);
            if (merged != shown.end()) {
                t.size += merged->second.size;
                t.files += merged->second.files;
                t.disk += merged->second.disk;
                shown.erase(merged);
            }
            out.push_back(TypeTotal{ext, t.size, t.files, t.disk});
        }
    for (auto& [ext, t] : shown) out.push_back(TypeTotal{ext, t.size, t.files, t.disk});
    const auto larger = [](const TypeTotal& a, const TypeTotal& b) {
        if (a.size != b.size) return a.size > b.size;
        return a.ext < b.ext;
    };
    // A longer list only needs its first limit entries ordered, so it is partially sorted and cut.
    // Equal sizes are ordered by name.
    if (out.size() > limit) {
        std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(limit), out.end(), larger);
        out.resize(limit);
    } else {
        std::sort(out.begin(), out.end(), larger);
    }
    totals_.clear();
    last_key_ = nullptr;
    last_ = nullptr;
    return out;
}

}  // namespace tw::result
