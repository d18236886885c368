// Drives the dispatcher the way a shell does: a command name and JSON text
// in, JSON text or an error text out, events collected in order.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/dispatcher.hpp"

namespace tw::test {

// The commands a suite's Client answers: each test executable links the
// table of the layers it tests (support/commands_*.cpp).
bridge::CommandTable test_commands();

struct Event {
    std::string name;
    std::string payload;
};

class EventLog {
public:
    bridge::EventSink sink() {
        return [this](std::string_view name, std::string_view payload) {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(name), std::string(payload)});
        };
    }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

class Client {
public:
    explicit Client(size_t task_threads = 4) : dispatcher_(test_commands(), context(), task_threads) {}

    bridge::AppContext context() {
        bridge::AppContext ctx;
        ctx.emit = log.sink();
        return ctx;
    }

    const bridge::AppContext& app() const { return dispatcher_.app(); }

    // Starts a call; the future holds its answer. Empty when the name is
    // not a command.
    std::optional<std::future<Result<std::string>>> start(const std::string& name, const std::string& args) {
        auto promise = std::make_shared<std::promise<Result<std::string>>>();
        auto future = promise->get_future();
        const bool known = dispatcher_.dispatch(
            name, args, [promise](Result<std::string> r) { promise->set_value(std::move(r)); });
        if (!known) return std::nullopt;
        return future;
    }

    // Calls and waits; an unknown name answers the shell's rejection text.
    Result<std::string> call(const std::string& name, const std::string& args = "{}") {
        auto f = start(name, args);
        if (!f) return fail(bridge::not_found_text(name));
        return f->get();
    }

    EventLog log;

private:
    bridge::Dispatcher dispatcher_;
};

}  // namespace tw::test
