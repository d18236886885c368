// Writes a report of a result file through the export_report command, for
// the browser tests: make_report RESULT.json csv|html OUT
#include <cstdio>
#include <fstream>
#include <string>

#include "app/commands.hpp"
#include "bridge/dispatcher.hpp"
#include "json/writer.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_report RESULT.json csv|html OUT\n");
        return 2;
    }
    // The arguments are built around the file's text in one buffer, as a
    // shell receives them in one request body.
    std::string args = R"({"fmt":)";
    tw::json::append_quoted(args, argv[2]);
    args += R"(,"target":)";
    tw::json::append_quoted(args, argv[3]);
    args += R"(,"result":)";
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    const auto size = static_cast<size_t>(in.tellg());
    in.seekg(0);
    const size_t head = args.size();
    args.resize(head + size);
    in.read(args.data() + head, static_cast<std::streamsize>(size));
    args += "}";
    tw::bridge::Dispatcher dispatcher(tw::app::all_commands(), tw::bridge::AppContext{}, 1);
    int code = 1;
    dispatcher.dispatch("export_report", std::move(args), [&](tw::Result<std::string> r) {
        if (r) {
            code = 0;
        } else {
            std::fprintf(stderr, "%s\n", r.error().c_str());
        }
    });
    return code;
}
