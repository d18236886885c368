// Loadable modules (shared libraries).
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::platform {

// The system's file name for the loadable module `name`.
std::string module_file_name(std::string_view name);

// A loaded module. It stays loaded for the rest of the process: GUI
// toolkits cannot be unloaded once started.
struct Module {
    void* handle = nullptr;
};
Result<Module> load_module(const std::string& path);
// The address of an exported symbol, or null.
void* module_symbol(const Module& module, const char* name);

}  // namespace tw::platform
