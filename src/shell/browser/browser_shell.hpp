// The browser shell: the page, the bridge and the events over HTTP on the
// loopback interface, for any browser. Every bridge, event and dialog
// request must carry the run's secret; requests for another Host or from
// another Origin are refused.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "shell/host.hpp"

namespace tw::shell {

struct BrowserShellOptions {
    uint16_t port = 0;  // 0: any free port
    bool open_browser = true;
};

// Largest request body accepted: the result of a full-disk scan, sent back
// for an export or a snapshot, runs to hundreds of megabytes.
inline constexpr size_t kMaxRequestBody = size_t{1} << 30;

// Serves until SIGINT or SIGTERM. The page's address, with the secret, is
// the one line written to standard output.
Result<void> run_browser_shell(Host& host, const BrowserShellOptions& options);

}  // namespace tw::shell
