// The two values that threads share while a scan runs: the count of files
// seen so far (read by the progress reporter) and the stop request (raised
// by cancel_scan, read by the walk and the duplicate finder). Both are
// lock-free atomics owned by the whole process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tw {

using AppCounter = std::shared_ptr<std::atomic<uint64_t>>;
using AppCancel = std::shared_ptr<std::atomic<bool>>;

inline AppCounter make_counter() { return std::make_shared<std::atomic<uint64_t>>(0); }
inline AppCancel make_cancel() { return std::make_shared<std::atomic<bool>>(false); }
using AppStops = std::shared_ptr<std::atomic<uint64_t>>;
inline AppStops make_stops() { return std::make_shared<std::atomic<uint64_t>>(0); }

inline bool stop_requested(const AppCancel& flag) { return flag->load(std::memory_order_relaxed); }

}  // namespace tw
