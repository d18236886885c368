#include "app/dump.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/clock.hpp"
#include "index/ncdu_export.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "result/ncdu_format.hpp"
#include "result/records_json.hpp"
#include "result/scan_file.hpp"
#include "scan/commands.hpp"
#include "scan/jobs.hpp"

namespace tw::app {
namespace {

bool is_option_like(const std::string& a) { return a.size() >= 2 && a[0] == '-' && a[1] == '-'; }

// Streams the result to `out` (an OutputFile or a ReplacingFile) in the
// plan's format; the error text of the first failed write, if any. An
// export holds every file where `entries` has them.
template <typename Output>
Result<void> stream_result(const scan::ScanResult& result, const index::Index* entries, DumpFormat format,
                           Output& out, bool final_newline) {
    std::string failure;
    auto drain = [&](std::string_view chunk) {
        auto r = out.write_all(chunk);
        if (!r) failure = r.error();
        return r.ok();
    };
    if (format == DumpFormat::ncdu) {
        const result::ExportHeader header{"tarnwell", TARNWELL_VERSION, unix_now_ms() / 1000};
        const bool written = entries && entries->has_files ? index::write_ncdu_export(*entries, header, drain)
                                                           : result::write_ncdu_export(result, header, drain);
        if (!written) return fail(failure);
        return {};
    }
    std::string buffer;
    json::Writer w(buffer, json::Style::pretty, drain);
    result::write_scan_result(w, result);
    if (final_newline) buffer.push_back('\n');
    if (!w.finish()) return fail(failure);
    return {};
}

// The argument after the first `name`, when there is one.
std::optional<std::vector<std::string>::const_iterator> value_of(const std::vector<std::string>& args,
                                                                 std::string_view name,
                                                                 std::string& problem) {
    const auto at = std::find(args.begin(), args.end(), name);
    if (at == args.end()) return std::nullopt;
    if (at + 1 == args.end()) {
        problem = std::string(name) + " needs a value";
        return std::nullopt;
    }
    return at + 1;
}

}  // namespace

bool wants_dump(const std::vector<std::string>& args) {
    // A dump file and a scan file to read only make sense without a window,
    // so either one selects the dump mode by itself.
    return std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return a == "--dump-multi" || a == "--dump-file" || a == "--dump" || a == "--from";
    });
}

DumpPlan plan_dump(const std::vector<std::string>& args, std::string_view default_root) {
    DumpPlan plan;
    const auto file_switch = std::find(args.begin(), args.end(), "--dump-file");
    if (file_switch != args.end() && file_switch + 1 != args.end()) plan.dump_file = *(file_switch + 1);
    plan.no_dup = std::any_of(args.begin(), args.end(),
                              [](const std::string& a) { return a == "--no-dup" || a == "no-dup"; });
    // The values of --from and --dump-format are not roots.
    std::vector<std::vector<std::string>::const_iterator> values;
    if (auto from = value_of(args, "--from", plan.problem)) {
        plan.from = **from;
        values.push_back(*from);
    }
    if (auto format = value_of(args, "--dump-format", plan.problem)) {
        values.push_back(*format);
        if (**format == "ncdu")
            plan.format = DumpFormat::ncdu;
        else if (**format != "json")
            plan.problem = "unknown dump format \"" + **format + "\" (json or ncdu)";
    }
    for (auto at = args.begin(); at != args.end(); ++at) {
        if (*at != "--exclude") continue;
        if (at + 1 == args.end()) {
            plan.problem = "--exclude needs a value";
            break;
        }
        plan.exclude.push_back(*++at);
        values.push_back(at);
    }
    auto is_root = [&](const std::string& a) {
        if (std::any_of(values.begin(), values.end(), [&](auto v) { return &*v == &a; })) return false;
        return !is_option_like(a) && !(plan.dump_file && a == *plan.dump_file);
    };

    const auto multi = std::find(args.begin(), args.end(), "--dump-multi");
    if (multi != args.end()) {
        plan.multi = true;
        std::copy_if(multi + 1, args.end(), std::back_inserter(plan.roots), is_root);
    } else {
        const auto first = args.empty() ? args.end() : std::find_if(args.begin() + 1, args.end(), is_root);
        if (first != args.end())
            plan.roots.push_back(*first);
        else if (!plan.from)
            plan.roots.push_back(std::string(default_root));
    }
    if (plan.from && plan.problem.empty()) {
        if (plan.multi)
            plan.problem = "--from reads a scan file: it does not go with --dump-multi";
        else if (!plan.exclude.empty())
            plan.problem = "--from reads a scan file: --exclude applies to scans only";
        else if (!plan.roots.empty())
            plan.problem = "--from reads a scan file instead of scanning: leave out the folder \"" +
                           plan.roots.front() + "\"";
    }
    return plan;
}

int run_dump(const DumpPlan& plan) {
    platform::ignore_broken_pipe();
    if (!plan.problem.empty()) {
        std::fprintf(stderr, "tarnwell: %s\n", plan.problem.c_str());
        return kExitFailure;
    }
    // Duplicates have no place in an export: no search for them then.
    const scan::ScanOptions options{20, 4.0, plan.no_dup || plan.format == DumpFormat::ncdu, plan.exclude};
    scan::ScanResult result;
    // An export names every file: the index keeps them for it.
    const bool with_entries = plan.format == DumpFormat::ncdu;
    index::Builder builder;
    result::EntrySink sink = builder.sink();
    Result<index::Index> walked = index::Index{};
    if (plan.from) {
        // Everything is read and checked before anything is written.
        auto read = result::read_scan_file(*plan.from, options, with_entries ? &sink : nullptr);
        if (!read) {
            std::fprintf(stderr, "tarnwell: %s: %s\n", plan.from->c_str(), read.error().c_str());
            return kExitFailure;
        }
        result = std::move(*read);
    } else {
        auto counter = make_counter();
        auto stop = make_cancel();
        const unsigned threads = scan::configured_scan_threads();
        Result<index::Index>* entries = with_entries ? &walked : nullptr;
        result = plan.multi
                     ? scan::scan_roots(plan.roots, options, counter, stop, nullptr, entries, threads)
                     : scan::scan_root(plan.roots.front(), options, counter, stop, nullptr, entries, threads);
    }
    std::optional<index::Index> all;
    if (with_entries && (builder.entries() > 0 || !plan.from)) {
        // Beyond the index's bounds, each folder's files go as one item.
        auto built = plan.from ? builder.finish() : std::move(walked);
        if (built)
            all = std::move(*built);
        else
            std::fprintf(stderr, "tarnwell: %s\n", built.error().c_str());
    }
    const index::Index* with_files = all ? &*all : nullptr;

    if (plan.dump_file) {
        Result<void> written;
        const auto meta = platform::stat_path(*plan.dump_file);
        if (meta && !meta->is_regular && !meta->is_dir) {
            // A pipe or a device (/dev/stdout, a FIFO) is written straight.
            auto file = platform::create_file(*plan.dump_file);
            if (!file) {
                written = std::move(file).take_error();
            } else {
                written = stream_result(result, with_files, plan.format, *file, false);
                if (written) written = file->close();
            }
        } else {
            // A file gets its new content under a temporary name that is
            // renamed over it at the end: a failed or killed write leaves
            // the older file whole.
            auto file = platform::ReplacingFile::begin(*plan.dump_file);
            if (!file) {
                written = std::move(file).take_error();
            } else {
                written = stream_result(result, with_files, plan.format, *file, false);
                if (written) written = file->commit();
            }
        }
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
    if (auto written = stream_result(result, with_files, plan.format, out, true); !written) {
        std::fprintf(stderr, "failed printing to stdout: %s\n", written.error().c_str());
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace tw::app
