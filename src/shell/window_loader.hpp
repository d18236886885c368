// Finds and loads the window module that lies beside the executable, and
// runs it with the host behind the module's C interface.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "shell/host.hpp"
#include "shell/window/api.h"

namespace tw::shell {

class WindowModule {
public:
    // The module, or the reason it cannot be used.
    static Result<std::shared_ptr<WindowModule>> load();

    struct Key {};  // only load() makes one
    explicit WindowModule(Key) {}
    WindowModule(const WindowModule&) = delete;
    WindowModule& operator=(const WindowModule&) = delete;

    bool open_display() const;
    // Runs the window until it is closed; the host is stopped when this
    // returns. The page uses the window's clipboard; native dialogs first
    // open in `dialog_folder`.
    Result<void> run(Host& host, std::function<std::string()> dialog_folder) const;

private:
    tw_window_open_display_fn open_display_ = nullptr;
    tw_window_run_fn run_ = nullptr;
};

}  // namespace tw::shell
