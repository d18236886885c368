/*
 * Loads a saved scan from disk and parses it. The whole file is read into one string with spare
 * capacity for the JSON parser. A leading kBom and whitespace are then skipped, and the first
 * character picks the reader: an object for the program's own result, an array for an export. Text
 * that is not valid UTF-8 is swapped for a lossy copy before parsing. Every failure is prefixed
 * with the kind of file and placed at a line and column.
 */
#include "result/scan_file.hpp"

#include "base/utf8.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"
#include "result/ncdu_format.hpp"
#include "result/records_json.hpp"

namespace tw::result {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Reads the whole file with room for the parser's padding, so that the
// text is never copied to make room.
Result<void> read_whole(const std::string& path, std::string& text) {
    auto file = platform::open_regular_file(path, true);
    if (!file) return std::move(file).take_error();
    // The size is only a first guess: reading goes on until read returns 0, so the final length is
    // what was actually read.
    const size_t expected = static_cast<size_t>(file->size());
    text.reserve(expected + json::kParserPadding);
    text.resize(expected);
    size_t done = 0;
    for (;;) {
        // A file that grew meanwhile is read to its new end.
        if (done == text.size()) text.resize(text.size() + 65536);
        auto n = file->read(text.data() + done, text.size() - done);
        if (!n) return std::move(n).take_error();
        if (*n == 0) break;
        done += *n;
    }
    // Drops the unused tail left by the guess or by the 64 KiB growth.
    text.resize(done);
    return {};
}

// "line L column C" of `offset` (1-based; columns count bytes).
std::string location(std::string_view text, size_t offset) {
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

}  // namespace

Result<ScanResult> parse_scan_file(std::string& text, const ScanOptions& options, EntrySink* entries) {
    size_t first = text.compare(0, kBom.size(), kBom) == 0 ? kBom.size() : 0;
    first = text.find_first_not_of(" \t\r\n", first);
    // Empty or all-whitespace text gives kind '\0', fails the check below, and is located at the
    // end of the text.
    const char kind = first == std::string::npos ? '\0' : text[first];
    if (kind != '{' && kind != '[')
        return fail("not a scan file (neither a Tarnwell scan result nor an ncdu or gdu export) at " +
                    location(text, first == std::string::npos ? text.size() : first));
    // Exports may hold names that are not UTF-8; they are shown the lossy way.
    if (!is_valid_utf8(text)) {
        std::string clean;
        clean.reserve(text.size() + text.size() / 8 + json::kParserPadding);
        append_lossy_utf8(clean, text);
        // The caller's string now holds the cleaned copy, so views made by the parser point into
        // it.
        text.swap(clean);
    }
    const std::string_view what = kind == '{' ? "Tarnwell scan result: " : "ncdu/gdu export: ";

    json::Document d;
    if (auto opened = json::open_document(d, text); !opened)
        return fail(std::string(what) + opened.error() + " at " + location(text, text.size()));
    auto root = json::root_value(d);
    // Only an export reader gets the options and the entry sink.
    Result<ScanResult> result =
        root ? (kind == '{' ? read_scan_result(*root) : read_ncdu_export(*root, options, entries))
             : Result<ScanResult>(std::move(root).take_error());
    if (result) {
        // A value that parsed but is followed by more content turns success into an error.
        if (auto end = json::check_at_end(d); !end) result = std::move(end).take_error();
    }
    if (!result) return fail(json::with_location(d, text, std::string(what) + result.error()));
    return result;
}

Result<ScanResult> read_scan_file(const std::string& path, const ScanOptions& options, EntrySink* entries) {
    // A failed stat is not reported here; opening the file then reports the error.
    if (auto meta = platform::stat_path(path); meta && meta->is_dir) return fail("a folder, not a scan file");
    std::string text;
    if (auto r = read_whole(path, text); !r) return std::move(r).take_error();
    return parse_scan_file(text, options, entries);
}

}  // namespace tw::result
