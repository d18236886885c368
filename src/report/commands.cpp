#include "report/commands.hpp"

#include <optional>

#include "base/utf8.hpp"
#include "bridge/args.hpp"
#include "index/page.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "platform/local_time.hpp"
#include "platform/paths.hpp"
#include "report/csv.hpp"
#include "report/html.hpp"

namespace tw::report {
namespace {

enum class Format { none, csv, html };

Format parse_format(const std::string& fmt) {
    if (fmt == "csv") return Format::csv;
    if (fmt == "html") return Format::html;
    return Format::none;
}

std::string report_path(const std::optional<std::string>& target, Format format) {
    if (target) return *target;
    const std::string dir = default_report_dir();
    std::string name =
        "tarnwell-" + platform::local_time_text("%Y%m%d-%H%M%S") + (format == Format::csv ? ".csv" : ".html");
    return dir.empty() ? name : platform::joined_path(dir, name);
}

Result<std::string> export_report_command(bridge::Args& args, const bridge::AppContext& app) {
    // The format is looked at first so that the result streams straight into
    // its report; failures are still reported in argument order.
    const Format format = parse_format(args.peek_string("fmt").value_or(""));
    CsvDirs csv;
    HtmlTreeData html;
    result::TreeVisitor tree = format == Format::csv ? csv.visitor()
                               : format == Format::html
                                   ? html.visitor()
                                   : result::TreeVisitor{[] {}, [](const result::NodeView&) {}};
    json::Document kept_doc;
    std::string kept_text;
    auto result = index::read_result_argument(
        args, app, kept_doc, kept_text, [&](json::od::value v) { return result::read_scan_result(v, tree); });
    if (!result) return std::move(result).take_error();
    if (auto fmt = args.string("fmt"); !fmt) return std::move(fmt).take_error();
    auto target = args.optional<std::string>("target", bridge::read_path);
    if (!target) return std::move(target).take_error();
    // The HTML report's language and units, as the page shows them; an
    // unknown name is the default (the CSV table does not change).
    auto lang = args.optional<std::string>("lang", json::read_string);
    if (!lang) return std::move(lang).take_error();
    auto units = args.optional<std::string>("units", json::read_string);
    if (!units) return std::move(units).take_error();
    if (format == Format::none) return fail(kUnknownFormat);
    ReportStyle style;
    style.lang = parse_lang(lang->value_or("")).value_or(Lang::zh);
    style.units = parse_size_units(units->value_or("")).value_or(SizeUnits::jedec);

    const std::string path = report_path(*target, format);
    // Written under a temporary name and renamed over the target at the
    // end, so that a failed or killed export leaves an older report whole.
    auto file = platform::ReplacingFile::begin(path);
    if (!file) return std::move(file).take_error();
    Result<void> written;
    auto out = [&](std::string_view piece) {
        if (written) written = file->write_all(piece);
    };
    if (format == Format::csv)
        csv.write(*result, out);
    else
        write_html_report(*result, html.root_size(), html.json(), out, style);
    if (!written) return std::move(written).take_error();
    if (auto committed = file->commit(); !committed) return std::move(committed).take_error();

    std::string answer;
    json::append_quoted(answer, *target ? path : lossy_utf8(path));
    return answer;
}

}  // namespace

std::string default_report_dir() {
    std::string dir = platform::joined_path(platform::documents_dir(), "Tarnwell");
    (void)platform::create_folders(dir);
    return dir;
}

void add_report_commands(bridge::CommandTable& table) {
    table.push_back({"export_report", bridge::Runs::inline_, export_report_command});
}

}  // namespace tw::report
