// Process entry: the usage text or the version when asked for, the dump mode
// when a dump switch is given, otherwise the windowed mode.
#include <cstdio>
#include <string>
#include <vector>

#include "app/dump.hpp"
#include "app/usage.hpp"
#include "app/windowed.hpp"
#include "base/utf8.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        std::string arg(argv[i]);
        if (!tw::is_valid_utf8(arg)) {
            std::fprintf(stderr, "tarnwell: command-line argument %d is not valid UTF-8\n", i);
            return tw::app::kExitFailure;
        }
        args.push_back(std::move(arg));
    }
    switch (tw::app::info_request(args)) {
        case tw::app::InfoRequest::help:
            return tw::app::print_info(tw::app::usage_text());
        case tw::app::InfoRequest::version:
            return tw::app::print_info(tw::app::version_text());
        case tw::app::InfoRequest::none:
            break;
    }
    if (tw::app::wants_dump(args)) return tw::app::run_dump(tw::app::plan_dump(args, "/"));

    return tw::app::run_windowed();
}
