/*
 * Builds the texts the program prints about itself and decides when to print them. info_request
 * picks help or version from the argument after the program path; the caller then passes
 * usage_text() or version_text() to print_info, which writes it to standard output and turns the
 * outcome into an exit code. usage_text joins a common body with windowed-mode and environment
 * sections chosen per platform at compile time, and splices in the default scan root at run time.
 * TARNWELL_VERSION must come from the build, or compilation stops here.
 */
#include "app/usage.hpp"

#include "app/dump.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#ifndef TARNWELL_VERSION
#error "TARNWELL_VERSION is set by the build"
#endif

namespace tw::app {

InfoRequest info_request(const std::vector<std::string>& args) {
    // An empty vector, or one holding only the program path, returns none before args[1] is read,
    // so the index below is always in range.
    if (args.size() < 2) return InfoRequest::none;
    const std::string& first = args[1];
    // Matches are exact: "--help=1" or "-hV" fall through to none.
    if (first == "--help" || first == "-h") return InfoRequest::help;
    if (first == "--version" || first == "-V") return InfoRequest::version;
    return InfoRequest::none;
}

int print_info(const std::string& text) {
    // Set before writing, so that a reader that has gone away (output piped to a command that
    // quits early) shows up as a failed write and exit code kExitFailure instead of ending the
    // process.
    platform::ignore_broken_pipe();
    platform::OutputFile out = platform::standard_output();
    // Only the bool from write_all decides the code; a failed write is not retried and its reason
    // is not reported.
    return out.write_all(text) ? kExitOk : kExitFailure;
}

// TARNWELL_VERSION is a C string from the build, so with version X.Y.Z the result is "tarnwell
// X.Y.Z\n"; the newline ends the line that --version prints.
std::string version_text() { return std::string("tarnwell ") + TARNWELL_VERSION + "\n"; }

namespace {

#ifdef _WIN32
// Chosen at compile time so that each build's help describes only the shells it has: on Windows
// the browser shell alone, ending by itself without pages because such a program may have no
// console to be stopped from.
constexpr const char* kWindowedText =
    R"(Without a dump switch Tarnwell serves its page on the loopback interface and
opens it in the default web browser (as an app window where that is Edge or
Chrome). It has no window of its own: once no page has been open for a while,
it ends. FOLDERs named go into the page's path box and are scanned at once. A
second start while Tarnwell runs starts no second one: it hands its FOLDERs to
the running one, which opens its page again.
)";

// TARNWELL_PAGE_WAIT_MS appears only in this list because only the Windows build ends on its own
// once no page is open; TARNWELL_UI and TARNWELL_CONSOLE are left out.
constexpr const char* kEnvironmentText = R"(Environment:
  TARNWELL_PORT          the page's port (default: one of its own)
  TARNWELL_OPEN_BROWSER  "0": print the page's address only, open no browser
  TARNWELL_PAGE_WAIT_MS  how long Tarnwell runs on without a page, in
                         milliseconds (default 30000)
  TARNWELL_THREADS       how many threads list folders during a scan
  TARNWELL_LANG          the page's language ("zh" or "en"; default: the one
                         chosen in the page, else the browser's)
  APPDATA                the folder that holds Tarnwell's data folder (snapshots,
                         ad cache); C:\ when it is unset
  TARNWELL_SERVICE_URL   the address of the ad service
  AD_ALLOWED_HOSTS       further hosts that ad links may lead to (comma-separated)

Exit status:
  0    the dump was written, or Tarnwell ended after its page was closed, or
       with Ctrl-C in the console it was started from
  2    an unknown switch (the usage goes to standard error)
  101  a failure: the dump could not be written, a scan file could not be
       read, a switch lacks its value, an argument is not valid text, or
       Tarnwell could not start (the reason goes to standard error, and to a
       message box when it was not started from a console)
)";
#else
// Here the native window is the default where a display is available, with TARNWELL_UI to force
// either shell, as run_windowed decides.
constexpr const char* kWindowedText =
    R"(Without a dump switch Tarnwell opens its window. On a machine without a desktop
(or with TARNWELL_UI=browser) it serves its page on the loopback interface
instead, prints the address and opens it in the default browser. FOLDERs named
go into the page's path box and are scanned at once. A second start while
Tarnwell runs (as the same user) starts no second one: it hands its FOLDERs to
the running one, whose window comes forward (the browser shell: whose page
opens again in the browser), and exits.
)";

// APPDATA falls back to XDG_DATA_HOME and then ~/.local/share instead of C:\, and the zero exit
// status also covers SIGTERM.
constexpr const char* kEnvironmentText = R"(Environment:
  TARNWELL_UI            "window" or "browser": the shell of the windowed mode
  TARNWELL_PORT          the browser shell's port (default: one of its own)
  TARNWELL_OPEN_BROWSER  "0": print the browser shell's address only
  TARNWELL_CONSOLE       "1": the window's console messages go to standard error
  TARNWELL_THREADS       how many threads list folders during a scan
  TARNWELL_LANG          the page's language ("zh" or "en"; default: the one
                         chosen in the page, else the system's or browser's)
  APPDATA                the folder that holds Tarnwell's data folder (snapshots,
                         ad cache); else XDG_DATA_HOME, else ~/.local/share
  TARNWELL_SERVICE_URL   the address of the ad service
  AD_ALLOWED_HOSTS       further hosts that ad links may lead to (comma-separated)

Exit status:
  0    the dump was written, the window was closed, or the browser shell was
       stopped with Ctrl-C or SIGTERM
  2    an unknown switch (the usage goes to standard error)
  101  a failure: the dump could not be written, a scan file could not be
       read, a switch lacks its value, an argument is not valid UTF-8, or the
       windowed mode could not start (the reason goes to standard error)
)";
#endif

}  // namespace

// Rebuilt on each call rather than kept as one constant because default_scan_root() is known only
// at run time; the other two pieces are the per-platform literals above.
std::string usage_text() {
    // The --dump line closes the raw literal right after an opening quote and reopens it with a
    // closing one, so the root appears quoted: ...names the folder ("ROOT" when there is none).
    return R"(Usage: tarnwell [--help | --version]
  or:  tarnwell [--exclude PATTERN]... [--] [FOLDER]...
  or:  tarnwell --dump [ROOT] [--dump-file FILE] [--no-dup] [--exclude PATTERN]...
  or:  tarnwell --dump-multi ROOT... [--dump-file FILE] [--no-dup] [--exclude PATTERN]...
  or:  tarnwell [--dump] --from SCANFILE [--dump-file FILE]
Any of the dump forms takes --dump-format ncdu to write ncdu's export format.

Tarnwell is a read-only disk-space analyser. It walks the folders you name, adds up
the sizes of their files and shows where the space went: a drill-down treemap, the
largest files, and groups of identical files (proven by SHA-256) with the space
their extra copies waste. It never changes the files it scans.

)" + std::string(kWindowedText) +
           R"(
Options:
  -h, --help         print this text and exit
  -V, --version      print the version and exit
  --dump             scan one folder without a window and print the result as
                     indented JSON: the first argument that does not begin with
                     "--" names the folder (")" +
           platform::default_scan_root() + R"(" when there is none)
  --dump-multi       scan every following argument that does not begin with "--"
                     as a root, under one synthetic root
  --dump-file FILE   write the JSON to FILE instead of standard output (selects
                     the dump mode by itself)
  --no-dup           leave out the duplicate search
  --exclude PATTERN  leave out the entries that PATTERN matches: neither walked
                     nor counted, only their number is (the result's
                     "excluded"). May be given again. A glob on names
                     ("node_modules", "*.tmp"), or on paths when it holds a
                     separator: the whole path when it begins with one
                     ("/home/me/.cache"), else the path's last components
                     ("build/tmp"); a separator at the end takes folders only.
                     "*" and "?" stay within a name, "**" spans folders,
                     "[a-z]" and "[!a-z]" match one character. In the windowed
                     mode the patterns go into the page's scan options
  --from SCANFILE    read a scan file instead of scanning (selects the dump
                     mode by itself): Tarnwell's own result (as --dump writes
                     it) or the JSON export of ncdu or gdu ("ncdu -o",
                     "gdu -o"); a file that is neither, or is cut short, is
                     reported with its line and column (exit status 101) and
                     nothing is written
  --dump-format FMT  "json" (the default): Tarnwell's result; "ncdu": the
                     export that "ncdu -f" and "gdu -f" read (apparent sizes
                     and disk usage, times in seconds; the files lying
                     directly in a folder form one item named (文件); no
                     duplicates and no largest-files list)

)" + std::string(kEnvironmentText);
}

}  // namespace tw::app
