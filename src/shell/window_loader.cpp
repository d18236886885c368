#include "shell/window_loader.hpp"

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace tw::shell {
namespace {

constexpr const char* kModuleName = "libtarnwell_window.so";

}  // namespace

Result<std::shared_ptr<WindowModule>> WindowModule::load() {
    const std::string path = platform::executable_dir() + "/" + kModuleName;
    if (!platform::stat_path(path)) return fail("this build has no window shell");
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
