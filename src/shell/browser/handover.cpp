#include "shell/browser/handover.hpp"

#include <optional>

#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/paths.hpp"
#include "platform/random.hpp"

namespace tw::shell {
std::string handover_page(std::string_view origin, std::string_view secret) {
    // The origin and the secret are the program's own ASCII (an address and
    // hex digits): nothing in them needs escaping. The secret stands in the
    // address's fragment, which the browser keeps to itself: the page takes
    // it from there and proves it to the program without sending it.
    std::string address(origin);
    address.append("/open#token=").append(secret);
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
        "<meta name=\"referrer\" content=\"no-referrer\"><title>Tarnwell</title></head>\n<body>\n";
    page.append("<a href=\"").append(address).append("\">打开 Tarnwell</a>\n");
    page.append("<script>location.replace(document.links[0].href);</script>\n</body></html>\n");
    return page;
}

Result<HandoverFile> HandoverFile::create(std::string_view page) {
    std::string made;
    std::optional<std::string> dir = platform::user_runtime_dir();
    if (!dir) {
        auto fresh = platform::create_private_dir("tarnwell-");
        if (!fresh) return std::move(fresh).take_error();
        made = *fresh;
        dir = made;
    }
    auto name = platform::random_bytes(8);
    if (!name) return std::move(name).take_error();
    const std::string path = platform::joined_path(*dir, "tarnwell-open-" + hex_text(*name) + ".html");
    if (auto written = platform::create_private_file(path, page); !written) {
        if (!made.empty()) (void)platform::remove_folder(made);
        return std::move(written).take_error();
    }
    return HandoverFile(path, made);
}

HandoverFile::HandoverFile(HandoverFile&& other) noexcept
    : path_(std::move(other.path_)), made_dir_(std::move(other.made_dir_)) {
    other.path_.clear();
    other.made_dir_.clear();
}

HandoverFile::~HandoverFile() { remove(); }

void HandoverFile::remove() {
    if (!path_.empty()) (void)platform::remove_file(path_);
    if (!made_dir_.empty()) (void)platform::remove_folder(made_dir_);
    path_.clear();
    made_dir_.clear();
}

}  // namespace tw::shell
