#include "scan/progress.hpp"

#include <chrono>

#include "scan/records_json.hpp"

namespace tw::scan {

ProgressReporter::ProgressReporter(ProgressSink emit, AppCounter counter)
    : emit_(std::move(emit)), counter_(std::move(counter)) {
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
        lock.unlock();
        try {
            emit_(to_json(ScanProgress{counter_->load(std::memory_order_relaxed), 0}));
        } catch (...) {
            // A page that cannot be reached does not stop the scan.
        }
        lock.lock();
        if (!first_sent_) {
            first_sent_ = true;
            wake_.notify_all();
        }
        wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; });
    }
}

}  // namespace tw::scan
