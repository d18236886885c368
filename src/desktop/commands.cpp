/*
 * Registers the desktop commands, all inline, so each answers before dispatch returns. Each
 * command binds its arguments through Args, calls the desktop function and turns the outcome into
 * JSON text. home_dir answers a quoted string, platform_info answers through the record
 * descriptions below, and the others answer null through done.
 */
#include "desktop/commands.hpp"

#include "bridge/args.hpp"
#include "desktop/desktop.hpp"
#include "json/record.hpp"
#include "platform/folders.hpp"

namespace tw::desktop {
namespace {

// clang-format off
constexpr auto kVolumeInfoRecord = json::record<VolumeInfo>(
    "struct VolumeInfo",
    json::field("path", &VolumeInfo::path),
    json::field("total", &VolumeInfo::total),
    json::field("used", &VolumeInfo::used),
    json::field("free", &VolumeInfo::free));

// Each field is written under its quoted key; volume_space is written as an array, with
// kVolumeInfoRecord describing each VolumeInfo.
constexpr auto kPlatformInfoRecord = json::record<PlatformInfo>(
    "struct PlatformInfo",
    json::field("os", &PlatformInfo::os),
    json::field("separator", &PlatformInfo::separator),
    json::field("volumes", &PlatformInfo::volumes),
    json::field("file_manager", &PlatformInfo::file_manager),
    json::field("volume_space", &PlatformInfo::volume_space, json::array_of(kVolumeInfoRecord)));
// clang-format on

}  // namespace

void add_desktop_commands(bridge::CommandTable& table) {
    using bridge::AppContext;
    using bridge::Args;
    using bridge::Runs;
    // done maps a Result<void> to the JSON text null on success and passes the error on otherwise;
    // the lambdas below copy it.
    auto done = [](Result<void> r) -> Result<std::string> {
        if (!r) return std::move(r).take_error();
        return std::string("null");
    };
    table.push_back({"home_dir", Runs::inline_, [](Args&, const AppContext&) -> Result<std::string> {
                         std::string out;
                         json::append_quoted(out, platform::home_dir());
                         return out;
                     }});
    table.push_back({"platform_info", Runs::inline_, [](Args&, const AppContext&) -> Result<std::string> {
                         return json::to_text(platform_info(), kPlatformInfoRecord);
                     }});
    table.push_back(
        {"reveal_in_explorer", Runs::inline_, [done](Args& args, const AppContext&) -> Result<std::string> {
             // path refuses a string holding U+0000 before the file system is asked.
             auto path = args.path("path");
             if (!path) return std::move(path).take_error();
             return done(reveal(*path));
         }});
    table.push_back(
        {"open_path", Runs::inline_, [done](Args& args, const AppContext&) -> Result<std::string> {
             auto path = args.path("path");
             if (!path) return std::move(path).take_error();
             return done(open_path(*path));
         }});
    table.push_back({"copy_to_clipboard", Runs::inline_,
                     [done](Args& args, const AppContext& app) -> Result<std::string> {
                         auto text = args.string("text");
                         if (!text) return std::move(text).take_error();
                         // app.clipboard is empty in shells without a clipboard of their own;
                         // copy_to_clipboard then uses the system's.
                         return done(copy_to_clipboard(*text, app.clipboard));
                     }});
}

}  // namespace tw::desktop
