/*
 * Loads a library by path, with its dependencies searched from the library's own folder first
 * (LOAD_WITH_ALTERED_SEARCH_PATH), finds exported symbols by name, and makes library file names,
 * e.g. "scan" gives "scan.dll".
 */
#include "platform/modules.hpp"

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace tw::platform {

using win32::last_error;

Result<Module> load_module(const std::string& path) {
    HMODULE m = ::LoadLibraryExW(win32::os_path(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m) return last_error();
    return Module{reinterpret_cast<void*>(m)};
}

void* module_symbol(const Module& module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module.handle), name));
}

std::string module_file_name(std::string_view name) { return std::string(name) + ".dll"; }

}  // namespace tw::platform
