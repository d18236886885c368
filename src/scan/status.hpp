// What a running scan is doing, for the progress reporter: the phase, a
// folder being read (sampled), and the bytes the duplicate finder has read
// of those it plans to read. Shared by the scan's threads and the reporter;
// the walk pays one relaxed load per folder for it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tw::scan {

enum class ScanPhase : uint8_t { walking, hashing, done };

inline const char* phase_name(ScanPhase phase) {
    switch (phase) {
        case ScanPhase::walking:
            return "walking";
        case ScanPhase::hashing:
            return "hashing";
        case ScanPhase::done:
            return "done";
    }
    return "walking";
}

class ScanStatus {
public:
    void set_phase(ScanPhase phase) {
        phase_.store(phase, std::memory_order_relaxed);
        if (phase != ScanPhase::walking) {
            std::lock_guard lock(folder_mutex_);
            folder_.clear();
        }
    }
    ScanPhase phase() const { return phase_.load(std::memory_order_relaxed); }

    // Walker threads call this as they begin a folder; only when the
    // reporter has asked for a new sample does it cost more than a load.
    void offer_folder(const std::string& path) {
        if (!folder_wanted_.load(std::memory_order_relaxed)) return;
        if (!folder_wanted_.exchange(false, std::memory_order_relaxed)) return;
        if (phase() != ScanPhase::walking) return;
        std::lock_guard lock(folder_mutex_);
        folder_ = path;
    }
    // The latest sample; asks the walkers for the next one.
    std::string sample_folder() {
        std::string out;
        {
            std::lock_guard lock(folder_mutex_);
            out = folder_;
        }
        folder_wanted_.store(true, std::memory_order_relaxed);
        return out;
    }

    // Planned work grows before it is done, so read ≤ planned at any time.
    void plan_bytes(uint64_t n) { bytes_to_hash_.fetch_add(n); }
    void unplan_bytes(uint64_t n) { bytes_to_hash_.fetch_sub(n); }
    void add_hashed(uint64_t n) { bytes_hashed_.fetch_add(n); }
    uint64_t bytes_to_hash() const { return bytes_to_hash_.load(); }
    // Read after the plan's total is taken, never above it.
    uint64_t bytes_hashed(uint64_t planned) const { return std::min(bytes_hashed_.load(), planned); }

private:
    std::atomic<ScanPhase> phase_{ScanPhase::walking};
    std::atomic<bool> folder_wanted_{false};
    std::atomic<uint64_t> bytes_hashed_{0};
    std::atomic<uint64_t> bytes_to_hash_{0};
    std::mutex folder_mutex_;
    std::string folder_;
};

using ScanStatusHandle = std::shared_ptr<ScanStatus>;

inline ScanStatusHandle make_scan_status() { return std::make_shared<ScanStatus>(); }

}  // namespace tw::scan
