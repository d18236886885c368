// The desktop around the program: the default handler for paths and links,
// the file manager, the clipboard, the folders and volumes to offer, and
// whether a display is there to open a window on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tw::platform {

// Hands a path or a URL to the desktop's default handler without waiting for
// it. Failures carry the system's error number.
Result<void> open_with_default_handler(const std::string& target);

// Opens a page (a local file or a URL) in the user's web browser: on
// Windows the program registered for http links, not the one for .html
// files (often an editor), as an app window where that is Edge or Chrome;
// elsewhere the desktop's default handler. Not waited for.
Result<void> open_in_web_browser(const std::string& target);

// Tells the user why the program could not start, where it has no console
// to say it on (a Windows program started from Explorer or a shortcut): a
// message box. TARNWELL_MESSAGE_FILE names a file that gets the text
// instead, whatever the console (tests observe it there). Elsewhere
// standard error says it all.
void show_failure_message(const std::string& text);

// Why showing an item in the file manager failed: the item could not be
// located, or no file manager could be opened; `code` is the system's error
// number (or, where the system reports them, a negative HRESULT).
struct RevealFailure {
    enum class Step : uint8_t { locate, open } step = Step::open;
    int code = 0;
};
// Shows `path`, which exists, selected in the file manager; without one,
// opens the folder that holds it.
std::optional<RevealFailure> reveal_in_file_manager(const std::string& path);

// Puts text on the desktop's clipboard: through the system's clipboard
// program where there is one (the system's text for a missing file when
// there is none), or the system's clipboard itself.
Result<void> set_clipboard_text(std::string_view text);

// What the page needs to know of the system: its name, the path
// separator, what the file manager is called, and the volumes worth
// offering as quick links.
struct DesktopInfo {
    std::string os;
    std::string separator;
    std::string file_manager;
    std::vector<std::string> volumes;
};
DesktopInfo desktop_info();

// The folder for documents written without a chosen place: "Documents" in
// the home folder, or in the current folder when no home is known.
std::string documents_dir();

// True when a display is there to open a window on.
bool display_available();

}  // namespace tw::platform
