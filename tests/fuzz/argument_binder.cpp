// A command's arguments as the bridge binds them. The input is a line of
// lookups (pairs of a kind and a key letter) and then the arguments' JSON;
// the lookups run in that order, as a command's binding would make them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/args.hpp"
#include "result/records_json.hpp"

namespace {

// Aborting makes the fuzzer record the current input as a crash.
void check(bool holds) {
    if (!holds) std::abort();
}

// Each script letter maps to a key name the commands use; any other letter gives the key x.
std::string_view key_for(char c) {
    switch (c) {
        case 'r':
            return "root";
        case 'R':
            return "roots";
        case 'o':
            return "opts";
        case 'e':
            return "result";
        case 'f':
            return "fmt";
        case 't':
            return "target";
        case 'i':
            return "id";
        case 'a':
            return "a";
        case 'b':
            return "b";
        case 'l':
            return "adsList";
        case 'p':
            return "path";
        case 'L':
            return "label";
        case 'P':
            return "productId";
        case 'T':
            return "tier";
        case 'u':
            return "url";
        case 'g':
            return "tag";
        default:
            return "x";
    }
}

// Runs one lookup; answers whether it failed, and with what.
template <class T>
std::optional<std::string> failure(const tw::Result<T>& r) {
    if (r) return std::nullopt;
    return r.error();
}

std::optional<std::string> look_up(tw::bridge::Args& args, char kind, std::string_view key) {
    namespace od = tw::json::od;
    // Each kind letter selects one Args accessor. k only peeks and never reports a failure, which
    // is why the main loop exempts it from its check. S reads a scan result through a visitor that
    // counts nodes. Any other kind reads the key as a raw JSON array.
    switch (kind) {
        case 's':
            return failure(args.string(key));
        case 'p':
            return failure(args.path(key));
        case 'l':
            return failure(args.strings(key));
        case 'q':
            return failure(args.paths(key));
        case 'o':
            return failure(args.optional<std::string>(key, tw::bridge::read_path));
        case 'k':
            (void)args.peek_string(key);
            return std::nullopt;
        case 'O':
            return failure(args.required<tw::result::ScanOptions>(
                key, [](od::value v) { return tw::result::read_scan_options(v); }));
        case 'R':
            return failure(args.required<tw::result::ScanResult>(
                key, [](od::value v) { return tw::result::read_scan_result(v); }));
        case 'S': {
            uint64_t nodes = 0;
            const tw::result::TreeVisitor count{[&] { ++nodes; }, [](const tw::result::NodeView&) {}};
            return failure(args.required<tw::result::ScanResult>(
                key, [&](od::value v) { return tw::result::read_scan_result(v, count); }));
        }
        default:
            return failure(args.required<std::string>(key, tw::json::read_raw_array));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t line = input.find('\n');
    if (line == std::string_view::npos) return 0;
    // The script is capped at 32 bytes, so at most 16 lookups run, and the loop ignores a trailing
    // odd byte.
    const std::string_view script = input.substr(0, std::min<size_t>(line, 32));
    std::string json(input.substr(line + 1));

    tw::bridge::Args args("fuzz", json);
    bool failed = false;
    for (size_t i = 0; i + 1 < script.size(); i += 2) {
        const std::string_view key = key_for(script[i + 1]);
        const auto error = look_up(args, script[i], key);
        // After a failure other than a missing key, every lookup fails.
        if (failed && script[i] != 'k') check(error.has_value());
        // A missing key does not end the document, so only other errors set failed. The comparison
        // uses the bridge's own missing-key text for the command fuzz.
        if (error && *error != tw::bridge::missing_key_text("fuzz", key)) failed = true;
    }
    return 0;
}
