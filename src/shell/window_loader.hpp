// Finds and loads the window module that lies beside the executable.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "bridge/dispatcher.hpp"

namespace tw::shell {

class WindowModule {
public:
    // The module, or the reason it cannot be used.
    static Result<std::shared_ptr<WindowModule>> load();

    struct Key {};  // only load() makes one
    explicit WindowModule(Key) {}
    ~WindowModule();
    WindowModule(const WindowModule&) = delete;
    WindowModule& operator=(const WindowModule&) = delete;

    bool open_display() const;
    Result<void> run(const bridge::CommandTable& commands) const;

private:
    int (*open_display_)() = nullptr;
    int (*run_)(const bridge::CommandTable*, void (*)(const char*, void*), void*) = nullptr;
};

}  // namespace tw::shell
