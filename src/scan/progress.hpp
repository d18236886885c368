// The progress reporter of a running scan: a thread that sends the file
// count, the phase, a sampled folder and the hashing progress as
// "scan-progress" at once and then every 250 ms until stopped.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/shared_values.hpp"
#include "scan/records.hpp"
#include "scan/status.hpp"

namespace tw::scan {

inline constexpr const char* kProgressEvent = "scan-progress";

// Sends one progress payload (JSON) to the page; never fails for the caller.
using ProgressSink = std::function<void(std::string_view payload_json)>;

// The event of a running scan as the reporter sends it.
ScanProgress running_progress(uint64_t files, ScanStatus& status);
// The final event, from the finished result.
ScanProgress final_progress(const ScanResult& result, const ScanStatus& status);

class ProgressReporter {
public:
    // Returns once the first event has gone out.
    ProgressReporter(ProgressSink emit, AppCounter counter, ScanStatusHandle status = nullptr);
    // Stops the thread; no event is sent after this returns.
    ~ProgressReporter();
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    void stop();

private:
    void run();

    ProgressSink emit_;
    AppCounter counter_;
    ScanStatusHandle status_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool first_sent_ = false;
    std::thread thread_;
};

}  // namespace tw::scan
