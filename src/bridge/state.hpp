// What the bridge hands to commands besides their arguments: the managed
// states shared by the whole process, and the shell's services.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace tw::bridge {

// Files counted by the running scan; read by the progress reporter.
using AppCounter = std::shared_ptr<std::atomic<uint64_t>>;
// The stop request; raised by cancel_scan, read by the scan.
using AppCancel = std::shared_ptr<std::atomic<bool>>;

// Sends a named event with a JSON payload to every page. Failures are the
// shell's own business: emitting never fails for the caller. Called from
// any thread.
using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;

// Puts text on the clipboard; set by shells that own one (the window).
using ClipboardWriter = std::function<Result<void>(std::string_view text)>;

struct AppContext {
    AppCounter counter = std::make_shared<std::atomic<uint64_t>>(0);
    AppCancel cancel = std::make_shared<std::atomic<bool>>(false);
    EventSink emit = [](std::string_view, std::string_view) {};
    ClipboardWriter clipboard;  // empty: use a clipboard program
};

}  // namespace tw::bridge
