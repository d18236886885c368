// What the file functions build from the per-system ones, the same on every
// system.
#include "platform/files.hpp"

#include <atomic>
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

// The counter is shared by the whole process and atomic, so callers on other threads never get the
// same number; target "a.json" and writer 42 give "a.json.tmp-42-0" first.
std::string temp_file_name(std::string_view target, int64_t writer) {
    static std::atomic<uint64_t> begun{0};
    return std::string(target) + std::string(kTempMarker) + std::to_string(writer) + "-" +
           std::to_string(begun.fetch_add(1, std::memory_order_relaxed));
}

ReplacingFile::~ReplacingFile() { abandon(); }

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : file_(std::move(other.file_)),
      temp_(std::exchange(other.temp_, {})),
      target_(std::move(other.target_)) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
    if (this != &other) {
        // Removes the temporary file this object was still writing before taking over the other's.
        abandon();
        file_ = std::move(other.file_);
        temp_ = std::exchange(other.temp_, {});
        target_ = std::move(other.target_);
    }
    return *this;
}

void ReplacingFile::abandon() {
    if (temp_.empty()) return;
    // The handle is closed before the file is removed; the result of the removal is discarded.
    file_ = OutputFile();
    (void)remove_file(temp_);
    temp_.clear();
}

Result<void> replace_file(const std::string& path, std::string_view bytes) {
    auto file = ReplacingFile::begin(path);
    if (!file) return std::move(file).take_error();
    if (auto w = file->write_all(bytes); !w) return w;
    return file->commit();
}

}  // namespace tw::platform
