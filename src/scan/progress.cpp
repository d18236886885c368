/*
 * Builds scan-progress snapshots and runs the thread that sends them. The constructor starts run()
 * and blocks until the first send has been attempted. run() then repeats every 250 ms, or stops
 * sooner once stop() sets done_. stop() sets done_ under the mutex, wakes the thread and joins it,
 * so emit_ is never called after it returns.
 */
#include "scan/progress.hpp"

#include <chrono>

#include "result/records_json.hpp"

namespace tw::scan {

ScanProgress running_progress(uint64_t files, ScanStatus& status) {
    ScanProgress p;
    p.files = files;
    p.phase = phase_name(status.phase());
    p.folder = status.sample_folder();
    p.bytes_to_hash = status.bytes_to_hash();
    p.bytes_hashed = status.bytes_hashed(p.bytes_to_hash);
    return p;
}

ScanProgress final_progress(const ScanResult& result, const ScanStatus& status) {
    ScanProgress p;
    p.files = result.files;
    p.dirs = result.dirs;
    // The phase is forced to done whatever the status reports; dirs comes only from the result.
    p.phase = phase_name(ScanPhase::done);
    p.bytes_to_hash = status.bytes_to_hash();
    p.bytes_hashed = status.bytes_hashed(p.bytes_to_hash);
    return p;
}

ProgressReporter::ProgressReporter(ProgressSink emit, AppCounter counter, ScanStatusHandle status)
    : emit_(std::move(emit)),
      counter_(std::move(counter)),
      status_(status ? std::move(status) : make_scan_status()) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return first_sent_ || done_; });
}

ProgressReporter::~ProgressReporter() { stop(); }

void ProgressReporter::stop() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ProgressReporter::run() {
    std::unique_lock lock(mutex_);
    while (!done_) {
        // The mutex is released around emit_ so that a slow sink does not block stop(), which
        // needs the mutex to set done_.
        lock.unlock();
        try {
            emit_(to_json(running_progress(counter_->load(std::memory_order_relaxed), *status_)));
        } catch (...) {
            // A page that cannot be reached does not stop the scan.
        }
        lock.lock();
        // This is set even when emit_ threw, so the waiting constructor still returns.
        if (!first_sent_) {
            first_sent_ = true;
            wake_.notify_all();
        }
        // The predicate ends the wait early when stop() sets done_, so stopping never waits out
        // the full 250 ms.
        wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; });
    }
}

}  // namespace tw::scan
