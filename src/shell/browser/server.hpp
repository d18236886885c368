// The browser shell's server on the loopback interface: the page over
// HTTP, and one WebSocket per tab that carries the tab's commands, their
// answers and the events. One event loop serves every connection; commands
// run on the host's threads. Every input is bounded (shell/browser/limits.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/host.hpp"

namespace tw::shell {

struct ServedPage {
    std::string html;  // the page as packed, with its style-nonce placeholder
    std::string page_script_hash;
    std::string bridge_script;  // injected into the page
    std::string bridge_script_hash;
    std::string icon;  // PNG
};

class Server {
public:
    // `label`: this run's own name under localhost (the page's origin is
    // http://LABEL.localhost:PORT, and no other Host is served).
    Server(Host& host, ServedPage page, std::string secret, std::string label);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1 and, where the system has it, on ::1 with the
    // same port: the first of `ports` that is free on both (0: any free
    // port). Answers the port.
    Result<uint16_t> listen(const std::vector<uint16_t>& ports);
    // Called on the event loop the first time the hand-over address is used.
    void on_handover(std::function<void()> used);
    // Calls `gone` on the event loop once no page has been connected for
    // `wait`, from the start or since the last one went.
    void end_without_pages(std::chrono::milliseconds wait, std::function<void()> gone);
    // Serves on the calling thread until stop().
    void run();
    // Any thread: run() returns soon, whatever the peers do.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tw::shell
