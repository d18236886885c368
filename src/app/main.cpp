// Process entry: the usage text or the version when asked for, the dump mode
// when a dump switch is given, otherwise the windowed mode.
#include <cstdio>
#include <string>
#include <vector>

#include "app/dump.hpp"
#include "app/launch.hpp"
#include "app/usage.hpp"
#include "app/windowed.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

// No settings or folder is loaded before the help and version checks. The dump mode is chosen
// next, and windowed parsing only runs when no dump switch is present.
int main(int argc, char** argv) {
    tw::platform::connect_standard_streams();
    auto args = tw::platform::program_arguments(argc, argv);
    // Unreadable arguments are reported on stderr and through show_failure_message, so a start
    // without a console still shows the failure.
    if (!args) {
        std::fprintf(stderr, "tarnwell: %s\n", args.error().c_str());
        tw::platform::show_failure_message("tarnwell: " + args.error());
        return tw::app::kExitFailure;
    }
    // Help and version take precedence over any dump or windowed switch.
    switch (tw::app::info_request(*args)) {
        case tw::app::InfoRequest::help:
            return tw::app::print_info(tw::app::usage_text());
        case tw::app::InfoRequest::version:
            return tw::app::print_info(tw::app::version_text());
        case tw::app::InfoRequest::none:
            break;
    }
    // Mistakes in the dump switches are reported by run_dump from plan.problem, not here.
    if (tw::app::wants_dump(*args))
        return tw::app::run_dump(tw::app::plan_dump(*args, tw::platform::default_scan_root()));

    const tw::app::WindowedArgs windowed = tw::app::parse_windowed_args(*args);
    // An unknown or valueless switch prints the message, then the usage text, and exits with
    // kExitUsage.
    if (!windowed.unknown.empty()) {
        const std::string text =
            "tarnwell: unknown switch \"" + windowed.unknown + "\"\n\n" + tw::app::usage_text();
        std::fputs(text.c_str(), stderr);
        return tw::app::kExitUsage;
    }
    return tw::app::run_windowed(tw::app::with_absolute_paths(windowed.start));
}
