/*
 * Orders a folder's children by size and keeps the largest files of a scan in a bounded heap.
 */
#include "result/model.hpp"

namespace tw::result {

void sort_children(std::vector<DirNode>& children) {
    if (children.size() < 2) return;
    std::stable_sort(children.begin(), children.end(),
                     [](const DirNode& a, const DirNode& b) { return a.size > b.size; });
}

namespace {

// true when `a` would leave the list before `b`.
template <class Ranked>
bool leaves_before(const Ranked& a, const Ranked& b) {
    if (a.entry.size != b.entry.size) return a.entry.size < b.entry.size;
    // Among equal sizes, the one met later leaves first.
    return a.seq > b.seq;
}

}  // namespace

void LargestFiles::push(Ranked file) {
    const auto stays_longer = [](const Ranked& a, const Ranked& b) { return leaves_before(b, a); };
    heap_.push_back(std::move(file));
    // With this comparison the heap's front is the entry that leaves first, so an overflow of one
    // drops it. With limit 2 and sizes 5, 3, 4, the 3 is dropped.
    std::push_heap(heap_.begin(), heap_.end(), stays_longer);
    if (heap_.size() > limit_) {
        std::pop_heap(heap_.begin(), heap_.end(), stays_longer);
        heap_.pop_back();
    }
}

std::vector<FileEntry> LargestFiles::take() {
    // Largest size first and, among equal sizes, the one met earliest first.
    std::sort(heap_.begin(), heap_.end(),
              [](const Ranked& a, const Ranked& b) { return leaves_before(b, a); });
    std::vector<FileEntry> out;
    out.reserve(heap_.size());
    for (Ranked& f : heap_) out.push_back(std::move(f.entry));
    heap_.clear();
    return out;
}

}  // namespace tw::result
