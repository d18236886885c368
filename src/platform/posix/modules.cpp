/*
 * Loads shared libraries with dlopen, finds their exported symbols with dlsym, and names module
 * files lib<name>.so.
 */
#include "platform/modules.hpp"

#include <dlfcn.h>

namespace tw::platform {

std::string module_file_name(std::string_view name) { return "lib" + std::string(name) + ".so"; }

Result<Module> load_module(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves every symbol during dlopen, so an unresolved one fails here, with
    // dlerror's text as the message.
    if (!handle) return fail(::dlerror());
    return Module{handle};
}

void* module_symbol(const Module& module, const char* name) { return ::dlsym(module.handle, name); }

}  // namespace tw::platform
