// Calls one command of the program the way a shell does and prints its
// answer: call_command NAME ARGS.json (the benchmarks' driver).
#include <cstdio>
#include <future>
#include <string>

#include "app/commands.hpp"
#include "bridge/dispatcher.hpp"
#include "platform/files.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: call_command NAME ARGS.json\n");
        return 2;
    }
    auto args = tw::platform::read_file(argv[2]);
    if (!args) {
        std::fprintf(stderr, "%s\n", args.error().c_str());
        return 2;
    }
    // A task command answers later from the dispatcher's worker: the answer
    // is awaited here, since the dispatcher drops what it has not yet run
    // when it ends (and the promise outlives the worker that fulfils it).
    std::promise<int> answered;
    tw::bridge::Dispatcher dispatcher(tw::app::all_commands(), tw::bridge::AppContext{}, 1);
    const bool known = dispatcher.dispatch(argv[1], std::move(*args), [&](tw::Result<std::string> r) {
        if (r) {
            std::fwrite(r->data(), 1, r->size(), stdout);
            std::fputc('\n', stdout);
            answered.set_value(0);
        } else {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            answered.set_value(1);
        }
    });
    if (!known) {
        std::fprintf(stderr, "%s\n", tw::bridge::not_found_text(argv[1]).c_str());
        return 1;
    }
    return answered.get_future().get();
}
