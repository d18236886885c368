#include "result/records.hpp"

namespace tw::result {

DirNode::~DirNode() {
    if (children.empty()) return;
    // Child lists are taken out of their nodes and released one by one;
    // a node whose list is gone returns from here at once.
    std::vector<std::vector<DirNode>> pending;
    pending.push_back(std::move(children));
    while (!pending.empty()) {
        std::vector<DirNode> list = std::move(pending.back());
        pending.pop_back();
        for (DirNode& child : list)
            if (!child.children.empty()) pending.push_back(std::move(child.children));
    }
}

}  // namespace tw::result
