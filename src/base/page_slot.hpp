// A value that one page (tab) keeps between its calls, shared by the calls
// that run for it at once: the latest one set is the page's, and goes when
// it is replaced or the page closes. The slot knows nothing of the value's
// type; the subsystem that owns the value reads it back as its own.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace tw {

class PageSlot {
public:
    std::shared_ptr<const void> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // The value that was there is released once no call holds it.
    void set(std::shared_ptr<const void> value) {
        std::shared_ptr<const void> old;
        {
            std::lock_guard lock(mutex_);
            old = std::exchange(value_, std::move(value));
        }
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const void> value_;
};

using PageSlotHandle = std::shared_ptr<PageSlot>;
inline PageSlotHandle make_page_slot() { return std::make_shared<PageSlot>(); }

}  // namespace tw
