#include "shell/window_loader.hpp"

#include <optional>

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace tw::shell {
namespace {

#ifndef TARNWELL_MODULE_RELATIVE_DIR
#define TARNWELL_MODULE_RELATIVE_DIR "../lib/tarnwell"
#endif

constexpr const char* kModuleName = "libtarnwell_window.so";

// Beside the executable in the build tree; in the installed module folder,
// relative to the executable's, once installed.
std::optional<std::string> find_module() {
    const std::string dir = platform::executable_dir();
    for (const std::string& candidate : {dir + "/" + kModuleName,
                                         dir + "/" + TARNWELL_MODULE_RELATIVE_DIR + "/" + kModuleName}) {
        if (platform::stat_path(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<WindowModule>> WindowModule::load() {
    const std::optional<std::string> found = find_module();
    if (!found) return fail("this build has no window shell");
    const std::string& path = *found;
    auto m = std::make_shared<WindowModule>(Key{});
    auto module = platform::load_module(path);
    if (!module) return fail("cannot load the window shell: " + module.error());
    m->open_display_ = reinterpret_cast<int (*)()>(platform::module_symbol(*module, "tarnwell_window_open_display"));
    m->run_ = reinterpret_cast<int (*)(const bridge::CommandTable*, void (*)(const char*, void*), void*)>(
        platform::module_symbol(*module, "tarnwell_window_run"));
    if (!m->open_display_ || !m->run_) return fail("the window shell module is incomplete");
    return m;
}
WindowModule::~WindowModule() {
    // GTK cannot be unloaded once initialised; the module stays mapped.
}

bool WindowModule::open_display() const { return open_display_() != 0; }

Result<void> WindowModule::run(const bridge::CommandTable& commands) const {
    std::string error;
    const int ok = run_(&commands, [](const char* text, void* context) { *static_cast<std::string*>(context) = text; },
                        &error);
    if (!ok) return fail(error);
    return {};
}

}  // namespace tw::shell
