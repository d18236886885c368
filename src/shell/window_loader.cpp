#include "shell/window_loader.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace tw::shell {
namespace {

constexpr const char* kModuleName = "libtarnwell_window.so";

std::string executable_dir() {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return ".";
    std::string path(buf.data(), static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

Result<std::shared_ptr<WindowModule>> WindowModule::load() {
    const std::string path = executable_dir() + "/" + kModuleName;
    if (::access(path.c_str(), F_OK) != 0) return fail("this build has no window shell");
    auto m = std::make_shared<WindowModule>(Key{});
    m->handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m->handle_) return fail(std::string("cannot load the window shell: ") + ::dlerror());
    m->open_display_ = reinterpret_cast<int (*)()>(::dlsym(m->handle_, "tarnwell_window_open_display"));
    m->run_ = reinterpret_cast<int (*)(const bridge::CommandTable*, void (*)(const char*, void*), void*)>(
        ::dlsym(m->handle_, "tarnwell_window_run"));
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
