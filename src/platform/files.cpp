// What the file functions build from the per-system ones, the same on every
// system.
#include "platform/files.hpp"

#include <utility>

namespace tw::platform {

Result<std::string> read_file(const std::string& path) {
    std::string out;
    if (auto r = read_file_into(path, out); !r) return std::move(r).take_error();
    return out;
}

Result<void> write_file(const std::string& path, std::string_view bytes) {
    auto file = create_file(path);
    if (!file) return std::move(file).take_error();
    if (auto w = file->write_all(bytes); !w) return w;
    return file->close();
}

}  // namespace tw::platform
