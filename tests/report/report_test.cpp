/*
 * Tests the report layer. It covers human-readable sizes in three unit settings and grouped
 * numbers, CSV quoting and row order, and the exact skeleton of the HTML report. It checks the
 * escaping that keeps a name from ending the report's script or its raw template. It also drives
 * the export_report command through a bridge client, covering format checks, the default folder,
 * error texts and what a failed write leaves behind. Small helpers build result trees and strip
 * the generation time, so two reports built moments apart compare equal.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <csignal>
#include <cstdlib>
#include <regex>

#include "json/writer.hpp"
#include "report/csv.hpp"
#include "report/html.hpp"
#include "report/size_text.hpp"
#include "result/records_json.hpp"
#include "support/bridge_client.hpp"
#include "support/fixture.hpp"

namespace tw::report {
namespace {

using result::DirNode;
using result::ScanResult;

// Any field not given here keeps its default, so file and folder counts stay 0.
DirNode node(std::string path, std::string name, uint64_t size, std::vector<DirNode> children = {}) {
    DirNode n;
    n.path = std::move(path);
    n.name = std::move(name);
    n.size = size;
    n.children = std::move(children);
    return n;
}

// The report names the second it was written; a report compared with one
// built again a moment later may name the next second.
std::string without_time(std::string doc) {
    for (const std::string_view label : {"生成时间：", "Generated: "}) {
        // For each label found, the text after it up to the next '<' becomes "TIME". A label that
        // is absent leaves the document as it was.
        const size_t from = doc.find(label);
        if (from == std::string::npos) continue;
        const size_t begin = from + label.size();
        doc.replace(begin, doc.find('<', begin) - begin, "TIME");
    }
    return doc;
}

// The root's children are stored out of size order (100, 100, 200), and the second name holds a
// comma and quotes for CSV quoting. files and dirs are set directly and need not match the tree.
ScanResult sample() {
    ScanResult r;
    r.root = "/d";
    r.tree = node("/d", "d", 300,
                  {node("/d/b", "b", 100, {node("/d/b/x", "x", 100)}), node("/d/a,\"q\"", "a,\"q\"", 100),
                   node("/d/c", "c", 200)});
    r.top_files = {{"/d/c/big file", "big file", 150, 0}, {"/d/b/x/y", "y", 100, 0}};
    // One group of three 1 MiB copies: freeing all but one reclaims 2 MiB, written as 2097152.
    r.duplicates = {{1048576, std::string(64, 'f'), 3, 2097152, {"/d/1", "/d/2", "/d/3"}}};
    r.files = 9;
    r.dirs = 5;
    return r;
}

TEST(HumanSize, Table) {
    // Below 100 a value keeps one decimal, and at 100 or more none. For example, 1331 / 1024 =
    // 1.2998 gives "1.3"; 102349 / 1024 = 99.95, still under 100, keeps its decimal and rounds to
    // "100.0".
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},  // 1.25: the even digit stays
        {1331, "1.3 KB"},
        {1536, "1.5 KB"},
        {102348, "99.9 KB"},
        {102349, "100.0 KB"},  // precision chosen before rounding
        {102400, "100 KB"},
        {1048575, "1024 KB"},  // unit chosen before rounding
        {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},
        {1ULL << 60, "1024 PB"},
        {18446744073709551615ULL, "16384 PB"},
    };
    for (auto [bytes, text] : cases) EXPECT_EQ(human_size(bytes), text) << bytes;
}

TEST(HumanSize, EachUnitSettingAtTheEdges) {
    struct Case {
        uint64_t bytes;
        const char* jedec;
        const char* iec;
        const char* si;
    };
    const Case cases[] = {
        {1023, "1023 B", "1023 B", "1.0 kB"},
        {1024, "1.0 KB", "1.0 KiB", "1.0 kB"},
        {999999, "977 KB", "977 KiB", "1000 kB"},  // the unit is chosen before rounding
        {1000000, "977 KB", "977 KiB", "1.0 MB"},
        {18446744073709551615ULL, "16384 PB", "16384 PiB", "18447 PB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(human_size(c.bytes, SizeUnits::jedec), c.jedec) << c.bytes;
        EXPECT_EQ(human_size(c.bytes, SizeUnits::iec), c.iec) << c.bytes;
        EXPECT_EQ(human_size(c.bytes, SizeUnits::si), c.si) << c.bytes;
    }
    EXPECT_EQ(parse_size_units("iec"), SizeUnits::iec);
    // The setting's own name is accepted, not a unit symbol such as "KiB".
    EXPECT_EQ(parse_size_units("KiB"), std::nullopt);
    EXPECT_EQ(grouped_number(0), "0");
    EXPECT_EQ(grouped_number(999), "999");
    EXPECT_EQ(grouped_number(1000), "1,000");
    // Commas go every three digits from the right, up to the largest 64-bit value.
    EXPECT_EQ(grouped_number(18446744073709551615ULL), "18,446,744,073,709,551,615");
}

// Whether a UTF-8 text holds a CJK character (U+2E80 to U+9FFF, U+F900 to
// U+FAFF, U+FF00 to U+FFEF: ideographs and their punctuation).
bool has_cjk(const std::string& text) {
    // Only three-byte UTF-8 sequences are decoded, from a lead of the form 1110xxxx; one- and
    // four-byte sequences fail the 0xE0 test. For example, "中" is E4 B8 AD, which decodes to
    // 0x4E2D, inside the first range. The bound i + 2 < size keeps both following bytes in range.
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(text[i]), b1 = static_cast<unsigned char>(text[i + 1]);
        if ((b0 & 0xF0) != 0xE0) continue;
        const unsigned cp =
            ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
        if ((cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
            (cp >= 0xFF00 && cp <= 0xFFEF))
            return true;
    }
    return false;
}

TEST(HtmlReport, InEnglishAndOtherUnits) {
    ScanResult r = sample();
    r.cancelled = true;
    r.files = 1234567;
    r.types = {{"", 100, 2, 0}, {"txt", 200, 3, 0}};
    // This root name stands for several roots and is shown as "All paths".
    r.root = "<multi-root>";
    const std::string doc = build_html_report(r, {Lang::en, SizeUnits::si});
    // Only the text before the script must be free of CJK characters.
    EXPECT_FALSE(has_cjk(doc.substr(0, doc.find("<script>"))));
    EXPECT_NE(doc.find("<html lang=\"en\" data-units=\"si\"><head><meta charset=\"utf-8\"><title>Tarnwell "
                       "Report</title>"),
              std::string::npos);
    EXPECT_NE(doc.find("<b>1,234,567</b><br>Files"), std::string::npos);
    EXPECT_NE(doc.find("Scanned: All paths"), std::string::npos);
    // In SI units, 2097152 bytes is 2.097 MB, shown as 2.1 MB; in IEC units, 2097152 / 1048576
    // gives 2.0 MiB.
    EXPECT_NE(doc.find("<td class='num'>2.1 MB</td><td class='num'>3</td><td class='path'>/d/1</td>"),
              std::string::npos);  // 2,097,152 bytes
    EXPECT_NE(doc.find("<tr><td>(no extension)</td>"), std::string::npos);
    EXPECT_NE(doc.find("<b>Stopped (partial result)</b><br>Status"), std::string::npos);
    // The Chinese report of the default units names neither.
    EXPECT_NE(build_html_report(r).find("<html lang=\"zh-CN\"><head>"), std::string::npos);
    EXPECT_NE(build_html_report(r, {Lang::zh, SizeUnits::iec}).find("<td class='num'>2.0 MiB</td>"),
              std::string::npos);
}

TEST(CsvReport, QuotingAndRowOrder) {
    // A field with no comma, quote, CR or LF passes unquoted, spaces and non-ASCII included.
    EXPECT_EQ(csv_field("plain path with spaces/中文"), "plain path with spaces/中文");
    EXPECT_EQ(csv_field(""), "");
    EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
    // Quotes inside a quoted field are doubled.
    EXPECT_EQ(csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csv_field("line\nbreak"), "\"line\nbreak\"");
    EXPECT_EQ(csv_field("cr\r"), "\"cr\r\"");

    // Row order is the header, then folders by size descending, then the top files marked "top",
    // then one row per duplicate copy carrying the copy count and the space to reclaim. Rows are
    // joined by CRLF, with no line break after the last.
    EXPECT_EQ(build_csv_report(sample()),
              "type,path,size_bytes,size_human\r\n"
              "dir,/d,300,300 B\r\n"
              "dir,/d/c,200,200 B\r\n"
              "dir,/d/b,100,100 B\r\n"    // equal sizes keep walk order: parent before child,
              "dir,/d/b/x,100,100 B\r\n"  // siblings in stored order
              "dir,\"/d/a,\"\"q\"\"\",100,100 B\r\n"
              "file,/d/c/big file,150,150 B,top\r\n"
              "file,/d/b/x/y,100,100 B,top\r\n"
              "duplicate,/d/1,1048576,1.0 MB,3 copies/reclaim 2.0 MB\r\n"
              "duplicate,/d/2,1048576,1.0 MB,3 copies/reclaim 2.0 MB\r\n"
              "duplicate,/d/3,1048576,1.0 MB,3 copies/reclaim 2.0 MB");

    ScanResult empty;
    empty.tree = node("/e", "e", 0);
    // A tree with no children and no files gives the header and the root row only.
    EXPECT_EQ(build_csv_report(empty), "type,path,size_bytes,size_human\r\ndir,/e,0,0 B");

    ScanResult multi;
    // The root of several roots keeps its "<multi-root>" path in the CSV, not its display name.
    multi.tree = node("<multi-root>", "多路径汇总", 30, {node("/r1", "r1", 20), node("/r2", "r2", 10)});
    EXPECT_EQ(
        build_csv_report(multi),
        "type,path,size_bytes,size_human\r\ndir,<multi-root>,30,30 B\r\ndir,/r1,20,20 B\r\ndir,/r2,10,10 B");
}

TEST(HtmlReport, DocumentSkeleton) {
    ScanResult r = sample();
    // The result is cut down to one top file and a tree with no children, so the whole document
    // can be written out in full.
    r.duplicates.clear();
    r.top_files = {{"/d/c/f", "f", 2048, 0}};
    r.tree = node("/d", "d", 2048);
    // The size card shows the tree's 2048 bytes as 2.0 KB, while the file and folder cards show
    // the result's own counts of 9 and 5. In DATA, the tree node's counts stay 0 and its keys come
    // out in alphabetical order.
    const std::string expected =
        "<!DOCTYPE html>\n"
        "<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Tarnwell 报告</title>\n"
        "<style>\n"
        "body{background:#0f172a;color:#e2e8f0;font:14px \"Segoe UI\",\"Microsoft "
        "YaHei\",sans-serif;margin:0;padding:24px}\n"
        ".wrap{max-width:1100px;margin:auto}h1{font-size:22px}section{background:#1e293b;border:1px solid "
        "#334155;border-radius:8px;padding:14px;margin:12px 0}\n"
        "svg{width:100%;background:#0b1220;border-radius:6px}.lbl{fill:#fff;font-size:12px}table{width:100%;"
        "border-collapse:collapse;font-size:12px}\n"
        "th{color:#94a3b8;text-align:left;padding:6px;border-bottom:1px solid #334155}td{padding:5px "
        "6px;border-bottom:1px solid #26334a}\n"
        ".num{text-align:right;white-space:nowrap}.path{font-family:Consolas,monospace;word-break:break-all}"
        "a{color:#38bdf8}\n"
        ".cards{display:flex;gap:10px;flex-wrap:wrap}.card{background:#0b1220;border-radius:6px;padding:8px "
        "12px}.card b{color:#38bdf8;font-size:18px;white-space:nowrap}\n"
        ".meta{color:#94a3b8;margin:-8px 0 16px;word-break:break-all}.sz{font-size:10px}\n"
        "@media print{body{background:#fff;color:#111;padding:0}section,.card{background:#fff;border:1px "
        "solid #ccc}"
        "svg{background:#fff}th,.meta{color:#444}td{border-color:#ddd}.card "
        "b,a{color:#0369a1}section{break-inside:avoid}}\n"
        "</style></head><body><div class=\"wrap\">\n"
        "<h1>Tarnwell 磁盘体检报告</h1>\n"
        "<p class=\"meta\">扫描路径：/d · 生成时间：TIME</p>\n"
        "<div class=\"cards\"><div class=\"card\"><b>2.0 KB</b><br>已统计</div><div "
        "class=\"card\"><b>9</b><br>文件</div>"
        "<div class=\"card\"><b>5</b><br>目录</div><div class=\"card\"><b>0 B</b><br>重复可释放</div></div>\n"
        "<section><h2>空间分布（点击下钻）</h2>"
        "<p class=\"note\">此处为文件夹图：每次显示一层文件夹（程序中的嵌套图可一直显示到文件）。</p>"
        "<div id=\"crumb\"></div><svg id=\"map\" viewBox=\"0 0 1000 "
        "560\"></svg></section>\n"
        "<section><h2>最大文件</h2><table><tr><th>大小</th><th>路径</th></tr>"
        "<tr><td class='num'>2.0 KB</td><td class='path'>/d/c/f</td></tr></table></section>\n"
        "<section><h2>重复文件</h2><table><tr><th>可释放</th><th>份数</th><th>路径</th></tr></table></"
        "section>\n"
        "</div><script>const "
        "DATA=JSON.parse(String.raw`{\"tree\":{\"children\":[],\"dirs\":0,\"error\":null,\"files\":0,"
        "\"modified\":0,"
        "\"name\":\"d\",\"path\":\"/d\",\"size\":2048}}`);" +
        std::string(report_script()) + "</script></body></html>";
    // The time the report was written, local time.
    const std::regex time("生成时间：\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}<");
    EXPECT_EQ(std::regex_replace(build_html_report(r), time, "生成时间：TIME<"), expected);
    // The script text begins and ends with a newline.
    EXPECT_EQ(report_script().front(), '\n');
    EXPECT_EQ(report_script().back(), '\n');
}

TEST(HtmlReport, AStoppedResultSaysSo) {
    ScanResult r = sample();
    const std::string state = "<div class=\"card\"><b>已停止（部分结果）</b><br>状态</div>";
    // The stopped-state card appears only when the result is marked cancelled.
    EXPECT_EQ(build_html_report(r).find(state), std::string::npos);
    r.cancelled = true;
    EXPECT_NE(build_html_report(r).find(state), std::string::npos);
}

TEST(HtmlReport, EscapingInTablesAndData) {
    ScanResult r;
    const std::string evil = "</script><script>alert(1)</script>";
    r.tree = node("/r", "r", 10, {node("/r/" + evil, evil, 10)});
    r.tree.children[0].error = "x<y";
    r.top_files = {{"/r/a<b&c\"d'e>", "n", 5, 0}};
    // The first path is already escaped text, and it is escaped again.
    r.duplicates = {{5, "h", 2, 5, {"/r/&amp; <i>", "/r/second"}}};
    const std::string doc = build_html_report(r);
    // Each of & < " ' > is escaped inside table cells.
    EXPECT_NE(doc.find("<td class='path'>/r/a&lt;b&amp;c&quot;d&#39;e&gt;</td>"), std::string::npos);
    EXPECT_NE(doc.find("<td class='path'>/r/&amp;amp; &lt;i&gt;</td>"), std::string::npos);
    // Only the first path of a group appears in the table, and no other part of the document names
    // the second one.
    EXPECT_EQ(doc.find("/r/second"), std::string::npos);
    // Nothing inside the script element can end it early.
    const size_t script = doc.find("<script>");
    // The only "</script" after the opening tag is the real closing tag at the end of the
    // document.
    EXPECT_EQ(doc.find("</script", script), doc.size() - std::string("</script></body></html>").size());
    EXPECT_NE(doc.find("\"name\":\"\\u003c/script>\\u003cscript>alert(1)\\u003c/script>\""),
              std::string::npos);
    EXPECT_NE(doc.find("\"error\":\"x\\u003cy\""), std::string::npos);
    // "`" and "$" cannot end or interpolate the raw template that holds the data.
    r.tree = node("/r", "r", 10, {node("/r/a`${b}", "a`${b}", 10)});
    const std::string raw = build_html_report(r);
    EXPECT_NE(raw.find("\"name\":\"a\\u0060\\u0024{b}\""), std::string::npos);
    // 11 is the length of "String.raw`", so the next backtick found must be the one that closes
    // the template.
    EXPECT_EQ(raw.find('`', raw.find("String.raw`") + 11), raw.find("`);"));
    EXPECT_EQ(html_escape(""), "");
}

// ---- export_report -------------------------------------------------------

std::string args_with(const ScanResult& r, const std::string& fmt, const std::string& target_json) {
    std::string fmt_json;
    json::append_quoted(fmt_json, fmt);
    std::string s = R"({"fmt":)" + fmt_json + R"(,"result":)" + result::to_json(r);
    if (!target_json.empty()) s += R"(,"target":)" + target_json;
    return s + "}";
}

// Makes a JSON string literal, escaping as the JSON writer does.
std::string quoted(const std::string& s) {
    std::string out;
    json::append_quoted(out, s);
    return out;
}

TEST(ExportReport, WritesTheChosenFormat) {
    test::TempDir t;
    test::Client client;
    const ScanResult r = sample();
    for (const char* fmt : {"csv", "html"}) {
        const std::string target = (t / (std::string("out.") + fmt)).string();
        // The answer is the written path, quoted as JSON.
        auto answer = client.call("export_report", args_with(r, fmt, quoted(target)));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, quoted(target));
        // CSV has no time field, so without_time leaves it unchanged.
        EXPECT_EQ(without_time(test::read_file(target)),
                  std::string(fmt) == "csv" ? build_csv_report(r) : without_time(build_html_report(r)));
    }
    // A relative target comes back exactly as given.
    const test::fs::path old_cwd = test::fs::current_path();
    test::fs::current_path(t.path());
    auto relative = client.call("export_report", args_with(r, "csv", quoted("rel.csv")));
    test::fs::current_path(old_cwd);
    ASSERT_TRUE(relative);
    EXPECT_EQ(*relative, "\"rel.csv\"");
    EXPECT_TRUE(test::fs::exists(t / "rel.csv"));
}

TEST(ExportReport, DefaultFolderAndFailures) {
    test::TempDir home;
    std::optional<test::ScopedEnv> home_env;
    // HOME points at an empty temporary folder; the optional lets the test restore it partway
    // through.
    home_env.emplace("HOME", home.str());
    test::Client client;
    const ScanResult r = sample();

    // The format is checked before the file system is touched. It is read
    // twice (looked at first, bound in its turn): a long one must not run
    // past the parser's buffer for strings.
    for (const std::string& bad :
         {std::string("CSV"), std::string(), std::string("pdf"), std::string(4000, 'V')}) {
        auto refused = client.call("export_report", args_with(r, bad, ""));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "unknown format");
    }
    // No refused call created the Documents folder.
    EXPECT_FALSE(test::fs::exists(home / "Documents"));

    // Both an absent target and a null one write to the default folder under HOME.
    for (const std::string target : {"", "null"}) {
        auto written = client.call("export_report", args_with(r, "html", target));
        ASSERT_TRUE(written) << written.error();
        const std::string prefix = "\"" + home.str() + "/Documents/Tarnwell/tarnwell-";
        EXPECT_EQ(written->rfind(prefix, 0), 0u) << *written;
        EXPECT_EQ(written->size(), prefix.size() + 15 + 6);  // YYYYmmdd-HHMMSS, .html"
        EXPECT_EQ(written->substr(written->size() - 6), ".html\"");
        // Stripping the outer quotes gives the written path to read back.
        const std::string path = written->substr(1, written->size() - 2);
        EXPECT_EQ(without_time(test::read_file(path)), without_time(build_html_report(r)));
    }
    // HOME is restored before the failure cases, which do not depend on it.
    home_env.reset();

    // An integer target is refused with a typed argument error.
    auto number = client.call("export_report", args_with(r, "csv", "5"));
    ASSERT_FALSE(number);
    EXPECT_EQ(
        number.error(),
        "invalid args `target` for command `export_report`: invalid type: integer `5`, expected a string");
    auto missing_dir =
        client.call("export_report", args_with(r, "csv", quoted(home.str() + "/no/such/x.csv")));
    ASSERT_FALSE(missing_dir);
    // A target in a missing folder fails with the system's text and number.
    EXPECT_EQ(missing_dir.error(), "No such file or directory (os error 2)");
    // With both fmt and result missing, the error names result.
    auto no_result = client.call("export_report", R"({"target":null})");
    ASSERT_FALSE(no_result);
    EXPECT_EQ(no_result.error(), "command export_report missing required key result");
    // A result without a tree is refused with the missing field named.
    auto bad_result = client.call("export_report", R"({"fmt":"csv","result":{"root":"/"}})");
    ASSERT_FALSE(bad_result);
    EXPECT_EQ(bad_result.error(), "invalid args `result` for command `export_report`: missing field `tree`");
    auto no_fmt = client.call("export_report", R"({"result":)" + result::to_json(r) + "}");
    ASSERT_FALSE(no_fmt);
    EXPECT_EQ(no_fmt.error(), "command export_report missing required key fmt");
}

#ifndef _WIN32
// The file size limit and FIFOs stand on POSIX.
TEST(ExportReport, AFailedExportLeavesTheOlderReport) {
    test::TempDir t;
    test::Client client;
    const ScanResult r = sample();
    const std::string older = "an older report";
    // Writes past 64 bytes fail (as on a full disk) instead of raising
    // SIGXFSZ, for this test only.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    // 64 bytes is less than either report of the sample needs, so every export write runs into the
    // limit.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<std::string> errors;
    for (const char* fmt : {"csv", "html"}) {
        const std::string target = (t / (std::string("report.") + fmt)).string();
        test::write_text(target, older);
        auto answer = client.call("export_report", args_with(r, fmt, quoted(target)));
        // Answers are only collected here; the checks wait until the limit is restored.
        errors.push_back(answer ? std::string("written") : answer.error());
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    for (const std::string& e : errors) EXPECT_EQ(e, "File too large (os error 27)");
    EXPECT_EQ(test::read_file(t / "report.csv"), older);
    EXPECT_EQ(test::read_file(t / "report.html"), older);
    // The folder holds only the two reports afterward, so nothing the failed exports wrote is left
    // behind.
    EXPECT_EQ(test::listing_order(t.path()), (std::vector<std::string>{"report.csv", "report.html"}));

    // A target that is not a regular file is refused and left alone; a
    // link is followed and keeps leading to the new report.
    test::make_fifo(t / "pipe");
    auto refused = client.call("export_report", args_with(r, "csv", quoted((t / "pipe").string())));
    ASSERT_FALSE(refused);
    // The FIFO is refused with its own text and is still a FIFO afterward.
    EXPECT_EQ(refused.error(), "not a regular file (a FIFO, socket or device), so it is not replaced");
    struct stat st {};
    ASSERT_EQ(::stat((t / "pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    test::fs::create_symlink("report.csv", t / "link.csv");
    ::chmod((t / "report.csv").c_str(), 0640);
    ASSERT_TRUE(client.call("export_report", args_with(r, "csv", quoted((t / "link.csv").string()))));
    // The link stays a link, and the file it leads to gets the new report.
    EXPECT_TRUE(test::fs::is_symlink(t / "link.csv"));
    EXPECT_EQ(test::read_file(t / "report.csv"), build_csv_report(r));
    ASSERT_EQ(::stat((t / "report.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}
#endif

TEST(ExportReport, StreamedReportMatchesTheReportOfTheReadResult) {
    // Keys in another order than the scan writes them, to exercise the
    // streaming reader's bookkeeping.
    test::TempDir t;
    const std::string json =
        R"({"cancelled":false,"skipped_large":0,"elapsed_ms":1,"errors":0,"dirs":4,"files":3,"duplicates":[],)"
        R"("top_files":[],"root":"/m","tree":{"children":[{"size":7,"children":[],"path":"/m/a","name":"a",)"
        R"("files":1,"dirs":0,"modified":3},{"path":"/m/b","children":[{"path":"/m/b/c","name":"c","size":9,)"
        R"j("files":1,"dirs":0,"modified":2,"children":[],"error":"Permission denied (os error 13)"}],)j"
        R"("name":"b","size":9,"files":1,"dirs":1,"modified":2,"error":null}],"path":"/m","name":"m","size":16,)"
        R"("files":2,"dirs":3,"modified":3}})";
    // Reports built from the parsed result are the reference that the command's output must match.
    auto parsed = result::parse_scan_result(json);
    ASSERT_TRUE(parsed) << parsed.error();
    test::Client client;
    for (const char* fmt : {"csv", "html"}) {
        const std::string target = (t / fmt).string();
        std::string args =
            R"({"target":)" + quoted(target) + R"(,"result":)" + json + R"(,"fmt":")" + fmt + "\"}";
        auto answer = client.call("export_report", args);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(without_time(test::read_file(target)), std::string(fmt) == "csv"
                                                             ? build_csv_report(*parsed)
                                                             : without_time(build_html_report(*parsed)));
    }
}

}  // namespace
}  // namespace tw::report
