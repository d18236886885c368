#include "app/dump.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "json/writer.hpp"
#include "platform/files.hpp"
#include "scan/jobs.hpp"
#include "scan/records_json.hpp"

namespace tw::app {
namespace {

bool is_option_like(const std::string& a) { return a.size() >= 2 && a[0] == '-' && a[1] == '-'; }

// Streams the indented result to `out`; the error text of the first failed
// write, if any.
Result<void> stream_result(const scan::ScanResult& result, platform::OutputFile& out, bool final_newline) {
    std::string buffer;
    std::string failure;
    json::Writer w(buffer, json::Style::pretty, [&](std::string_view chunk) {
        auto r = out.write_all(chunk);
        if (!r) failure = r.error();
        return r.ok();
    });
    scan::write_scan_result(w, result);
    if (final_newline) buffer.push_back('\n');
    if (!w.finish()) return fail(failure);
    return {};
}

}  // namespace

bool wants_dump(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return a == "--dump-multi" || a == "--dump-file" || a == "--dump";
    });
}

DumpPlan plan_dump(const std::vector<std::string>& args, std::string_view default_root) {
    DumpPlan plan;
    const auto file_switch = std::find(args.begin(), args.end(), "--dump-file");
    if (file_switch != args.end() && file_switch + 1 != args.end()) plan.dump_file = *(file_switch + 1);
    plan.no_dup = std::any_of(args.begin(), args.end(),
                              [](const std::string& a) { return a == "--no-dup" || a == "no-dup"; });
    auto is_root = [&](const std::string& a) { return !is_option_like(a) && !(plan.dump_file && a == *plan.dump_file); };

    const auto multi = std::find(args.begin(), args.end(), "--dump-multi");
    if (multi != args.end()) {
        plan.multi = true;
        std::copy_if(multi + 1, args.end(), std::back_inserter(plan.roots), is_root);
        return plan;
    }
    const auto first = args.empty() ? args.end() : std::find_if(args.begin() + 1, args.end(), is_root);
    plan.roots.push_back(first != args.end() ? *first : std::string(default_root));
    return plan;
}

int run_dump(const DumpPlan& plan) {
    platform::ignore_broken_pipe();
    const scan::ScanOptions options{20, 4.0, plan.no_dup};
    auto counter = make_counter();
    auto stop = make_cancel();
    const scan::ScanResult result = plan.multi ? scan::scan_roots(plan.roots, options, counter, stop)
                                               : scan::scan_root(plan.roots.front(), options, counter, stop);

    if (plan.dump_file) {
        auto file = platform::create_file(*plan.dump_file);
        Result<void> written = file ? stream_result(result, *file, false) : Result<void>(std::move(file).take_error());
        if (written && file) written = file->close();
        if (!written) {
            std::fprintf(stderr, "write dump failed: %s\n", written.error().c_str());
            return kExitFailure;
        }
        std::string line = "dump written: " + *plan.dump_file + "\n";
        platform::OutputFile out = platform::standard_output();
        if (!out.write_all(line)) return kExitFailure;
        return kExitOk;
    }
    platform::OutputFile out = platform::standard_output();
    if (auto written = stream_result(result, out, true); !written) {
        std::fprintf(stderr, "failed printing to stdout: %s\n", written.error().c_str());
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace tw::app
