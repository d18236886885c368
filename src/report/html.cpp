/*
 * Renders the HTML report. It holds a page head, summary cards, a type table, the largest files
 * and the duplicates, followed by a script element carrying the tree as JSON and the report's
 * drawing script. HtmlTreeData builds that JSON while the tree is visited. write_html_report emits
 * the document through the output callback in three stages: the markup, the escaped JSON, then the
 * closing script. build_html_report joins those pieces into one string. Texts come from the
 * language catalogue, and sizes are formatted in the chosen units.
 */
#include "report/html.hpp"

#include <cstdio>

#include "json/writer.hpp"
#include "platform/local_time.hpp"
#include "report/size_text.hpp"

namespace tw::report {

std::string_view embedded_report_script();

std::string_view report_script() {
    // The script element's text begins and ends with a line break.
    static const std::string script = "\n" + std::string(embedded_report_script());
    return script;
}

std::string html_escape(std::string_view text) {
    std::string out;
    // Reserving the input's size covers text with nothing to escape; each entity grows the string
    // past it.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            case '\'':
                out.append("&#39;");
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// The outer object is opened here and closed by json(). The root node's object is written between
// the two as the value of tree.
HtmlTreeData::HtmlTreeData() : json_("{\"tree\":") {}

result::TreeVisitor HtmlTreeData::visitor() {
    return {[this] {
                // has_children_ holds one flag per open node. A non-empty stack means this node is
                // a child, and it needs a comma only when its parent has already written one.
                if (!has_children_.empty()) {
                    if (has_children_.back()) json_.push_back(',');
                    has_children_.back() = 1;
                }
                // Children are written into the array before this node's own fields, because those
                // fields are known only once the node closes.
                json_.append("{\"children\":[");
                has_children_.push_back(0);
            },
            [this](const result::NodeView& n) {
                has_children_.pop_back();
                // Popping the last flag means the root has just closed.
                if (has_children_.empty()) root_size_ = n.size;
                // After children, the keys follow in ascending order: dirs, error, files,
                // modified, name, path, size.
                json_.append("],\"dirs\":").append(std::to_string(n.dirs));
                json_.append(",\"error\":");
                if (n.error)
                    json::append_quoted(json_, *n.error, true);
                else
                    json_.append("null");
                json_.append(",\"files\":").append(std::to_string(n.files));
                json_.append(",\"modified\":").append(std::to_string(n.modified));
                json_.append(",\"name\":");
                json::append_quoted(json_, n.name, true);
                json_.append(",\"path\":");
                json::append_quoted(json_, n.path, true);
                json_.append(",\"size\":").append(std::to_string(n.size)).push_back('}');
            }};
}

// The closing brace is appended only on the first call, so later calls return the same finished
// text.
const std::string& HtmlTreeData::json() {
    if (!finished_) {
        json_.push_back('}');
        finished_ = true;
    }
    return json_;
}

namespace {

// The style text also closes the head and opens the body and the wrapper div that the heading and
// sections go into.
constexpr std::string_view kStyle =
    "<style>\n"
    "body{background:#0f172a;color:#e2e8f0;font:14px \"Segoe UI\",\"Microsoft "
    "YaHei\",sans-serif;margin:0;padding:24px}\n"
    ".wrap{max-width:1100px;margin:auto}h1{font-size:22px}section{background:#1e293b;border:1px solid "
    "#334155;"
    "border-radius:8px;padding:14px;margin:12px 0}\n"
    "svg{width:100%;background:#0b1220;border-radius:6px}.lbl{fill:#fff;font-size:12px}table{width:100%;"
    "border-collapse:collapse;font-size:12px}\n"
    "th{color:#94a3b8;text-align:left;padding:6px;border-bottom:1px solid #334155}td{padding:5px 6px;"
    "border-bottom:1px solid #26334a}\n"
    ".num{text-align:right;white-space:nowrap}.path{font-family:Consolas,monospace;word-break:break-all}a{"
    "color:#38bdf8}\n"
    ".cards{display:flex;gap:10px;flex-wrap:wrap}.card{background:#0b1220;border-radius:6px;padding:8px 12px}"
    ".card b{color:#38bdf8;font-size:18px;white-space:nowrap}\n"
    ".meta{color:#94a3b8;margin:-8px 0 16px;word-break:break-all}.sz{font-size:10px}\n"
    "@media print{body{background:#fff;color:#111;padding:0}section,.card{background:#fff;border:1px solid "
    "#ccc}"
    "svg{background:#fff}th,.meta{color:#444}td{border-color:#ddd}.card "
    "b,a{color:#0369a1}section{break-inside:avoid}}\n"
    "</style></head><body><div class=\"wrap\">\n";

// The document's start: its language (and units, where not the default)
// for the report's script, the title, the style and the heading.
std::string head(const ReportStyle& style) {
    std::string doc = "<!DOCTYPE html>\n<html lang=\"";
    // Any language other than en is written as zh-CN.
    doc.append(style.lang == Lang::en ? "en" : "zh-CN").append("\"");
    if (style.units == SizeUnits::iec) doc.append(" data-units=\"iec\"");
    if (style.units == SizeUnits::si) doc.append(" data-units=\"si\"");
    doc.append("><head><meta charset=\"utf-8\"><title>")
        .append(text(style.lang, "report.title"))
        .append("</title>\n");
    doc.append(kStyle);
    doc.append("<h1>").append(text(style.lang, "report.heading")).append("</h1>\n");
    return doc;
}

// The embedded data is read with JSON.parse, whose parser does not recurse
// on depth (a script literal of a tree 2,000 levels deep exhausts the
// script parser's stack). String.raw keeps the JSON text as it is, once
// every "`" and "$" (which occur only inside its strings) is written as a
// JSON escape.
constexpr std::string_view kDataOpen = "</div><script>const DATA=JSON.parse(String.raw`";
constexpr std::string_view kDataClose = "`);";

void write_raw_template(std::string_view json, const std::function<void(std::string_view)>& out) {
    size_t from = 0;
    for (size_t at; (at = json.find_first_of("`$", from)) != std::string_view::npos; from = at + 1) {
        out(json.substr(from, at - from));
        out(json[at] == '`' ? "\\u0060" : "\\u0024");
    }
    out(json.substr(from));
}

// A count as the language writes it (Chinese reports keep plain digits).
std::string count_text(uint64_t n, const ReportStyle& style) {
    // For 1234567, English gives 1,234,567 and Chinese gives 1234567.
    return style.lang == Lang::en ? grouped_number(n) : std::to_string(n);
}

std::string card(const std::string& value, std::string_view caption) {
    return "<div class=\"card\"><b>" + value + "</b><br>" + std::string(caption) + "</div>";
}

// The largest types, as the page's table shows them: size, share of the
// whole, number of files.
constexpr size_t kTypesShown = 20;

std::string types_section(const std::vector<result::TypeTotal>& types, uint64_t total,
                          const ReportStyle& style) {
    // With no types there is no section at all, rather than an empty table.
    if (types.empty()) return {};
    const auto say = [&](std::string_view key) { return text(style.lang, key); };
    // The section brings its own style: reports of results without types
    // stay as they were.
    std::string doc = "<section><h2>" + say("types.head") +
                      "</h2><style>.share{display:inline-block;width:140px;height:8px;margin-right:8px;"
                      "background:#0b1220;border-radius:4px;overflow:hidden;vertical-align:middle}"
                      ".share span{display:block;height:100%;background:#38bdf8}</style>"
                      "<table><tr><th>" +
                      say("types.type") + "</th><th>" + say("col.size") + "</th><th>" + say("types.share") +
                      "</th><th>" + say("types.files") + "</th></tr>";
    // At most kTypesShown rows, taken in the order the list already has.
    for (size_t i = 0; i < types.size() && i < kTypesShown; ++i) {
        const result::TypeTotal& t = types[i];
        // The share of the total, in percent. A zero total gives 0.0 instead of dividing by zero.
        // For 250 bytes of 1000 the text is 25.0, used both as the bar's width and as its label.
        const double share =
            total > 0 ? 100.0 * static_cast<double>(t.size) / static_cast<double>(total) : 0.0;
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.1f", share);
        // A type without an extension shows the catalogue's text for none; the others get a
        // leading dot and are escaped.
        doc.append("<tr><td>").append(t.ext.empty() ? say("types.none") : html_escape("." + t.ext));
        doc.append("</td><td class='num'>").append(human_size(t.size, style.units));
        doc.append("</td><td><span class='share'><span style='width:")
            .append(percent)
            .append("%'></span></span>");
        doc.append(percent)
            .append("%</td><td class='num'>")
            .append(count_text(t.files, style))
            .append("</td></tr>");
    }
    doc.append("</table></section>\n");
    return doc;
}

}  // namespace

void write_html_report(const result::ScanResult& rest, uint64_t root_size, std::string_view data_json,
                       const std::function<void(std::string_view)>& out, const ReportStyle& style) {
    uint64_t wasted = 0;
    // Reclaimable space is the sum of every group's wasted bytes.
    for (const result::DupGroup& g : rest.duplicates) wasted += g.wasted;
    const auto say = [&](std::string_view key) { return text(style.lang, key); };
    const auto size = [&](uint64_t bytes) { return human_size(bytes, style.units); };

    std::string doc = head(style);
    // The synthetic root of a multi-root scan is shown by its catalogue name instead of its path
    // text.
    const std::string root = rest.root == "<multi-root>" ? say("result.multiRoot") : rest.root;
    doc.append("<p class=\"meta\">").append(say("report.scannedPath")).append(html_escape(root));
    // The generation time is local time. English puts the month name first; other languages use
    // year-month-day digits.
    doc.append(say("report.generated"))
        .append(
            platform::local_time_text(style.lang == Lang::en ? "%b %d, %Y %H:%M:%S" : "%Y-%m-%d %H:%M:%S"))
        .append("</p>\n");
    doc.append("<div class=\"cards\">")
        .append(card(size(root_size), say("card.counted")))
        .append(card(count_text(rest.files, style), say("card.files")))
        .append(card(count_text(rest.dirs, style), say("card.dirs")))
        .append(card(size(wasted), say("card.wasted")));
    // A stopped scan's totals hold only what was read before the stop.
    if (rest.cancelled) doc.append(card(say("card.partial"), say("card.state")));
    doc.append("</div>\n");
    doc.append("<section><h2>" + say("report.mapHead") + "</h2><p class=\"note\">" + say("report.mapNote") +
               "</p><div id=\"crumb\"></div>"
               "<svg id=\"map\" viewBox=\"0 0 1000 560\"></svg></section>\n");
    // Shares in the type table are relative to root_size, the same figure as the first card.
    doc.append(types_section(rest.types, root_size, style));
    doc.append("<section><h2>" + say("top.head") + "</h2><table><tr><th>" + say("col.size") + "</th><th>" +
               say("col.path") + "</th></tr>");
    for (const result::FileEntry& f : rest.top_files) {
        doc.append("<tr><td class='num'>").append(size(f.size)).append("</td><td class='path'>");
        doc.append(html_escape(f.path)).append("</td></tr>");
    }
    doc.append("</table></section>\n");
    doc.append("<section><h2>" + say("dup.head") + "</h2><table><tr><th>" + say("col.wasted") + "</th><th>" +
               say("col.copies") + "</th><th>" + say("col.path") + "</th></tr>");
    for (const result::DupGroup& g : rest.duplicates) {
        doc.append("<tr><td class='num'>").append(size(g.wasted)).append("</td><td class='num'>");
        doc.append(count_text(g.count, style)).append("</td><td class='path'>");
        // Each group gets one row showing its first path, or an empty cell for a group with no
        // paths.
        doc.append(html_escape(g.paths.empty() ? std::string() : g.paths.front())).append("</td></tr>");
    }
    doc.append("</table></section>\n");
    // Everything up to the opening of the template literal goes out as the first piece.
    doc.append(kDataOpen);
    out(doc);
    write_raw_template(data_json, out);
    // doc is reused for the last piece: the end of the JSON.parse call, then the drawing script
    // and the document's end.
    doc.assign(kDataClose);
    doc.append(report_script());
    doc.append("</script></body></html>");
    out(doc);
}

std::string build_html_report(const result::ScanResult& result, const ReportStyle& style) {
    HtmlTreeData data;
    // The tree is visited first, so the JSON is complete before writing starts. The root size
    // passed is the tree's own.
    result::visit_dir_tree(result.tree, data.visitor());
    std::string doc;
    write_html_report(
        result, result.tree.size, data.json(), [&](std::string_view piece) { doc.append(piece); }, style);
    return doc;
}

}  // namespace tw::report
