// What the bridge hands to commands besides their arguments: the managed
// states shared by the whole process, and the shell's services.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/page_slot.hpp"
#include "base/result.hpp"
#include "base/shared_values.hpp"

namespace tw::bridge {

// Sends a named event with a JSON payload to every page. Failures are the
// shell's own business: emitting never fails for the caller. Called from
// any thread.
using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;

// Puts text on the clipboard; set by shells that own one (the window).
using ClipboardWriter = std::function<Result<void>(std::string_view text)>;

struct AppContext {
    AppCounter counter = make_counter();
    AppCancel cancel = make_cancel();
    // Stops asked for so far, and how many there were when this call
    // arrived (set by the scan commands' arrival step): a scan stops for
    // a Stop that came after it, even if its thread starts after the Stop.
    AppStops stops = make_stops();
    uint64_t stops_before_call = 0;
    EventSink emit = [](std::string_view, std::string_view) {};
    ClipboardWriter clipboard;  // empty: use a clipboard program
    // The page's latest result with the index of all its entries.
    PageSlotHandle entries = make_page_slot();
};

// Stops the page's running scan and any that it asked for before.
inline void request_stop(const AppContext& app) {
    app.stops->fetch_add(1);
    app.cancel->store(true);
}

}  // namespace tw::bridge
