// Scan files: a result saved by Tarnwell (its scan result, indented or
// compact) or an export of ncdu or gdu, recognised by content.
#pragma once

#include <string>

#include "base/result.hpp"
#include "result/model.hpp"
#include "result/records.hpp"

namespace tw::result {

// Reads the file whole and builds its result without a parse tree: the
// reader streams the text into the result's records. `options.top_n`
// bounds the largest files rebuilt from an export. Errors name the place
// ("… at line L column C").
// `entries`, when given, gets every folder and file of an export (a
// Tarnwell result holds no single files and feeds it nothing).
Result<ScanResult> read_scan_file(const std::string& path, const ScanOptions& options,
                                  EntrySink* entries = nullptr);

// The same over a file's text; `text` gains padding and may be replaced by
// a copy whose bytes that are not UTF-8 became U+FFFD.
Result<ScanResult> parse_scan_file(std::string& text, const ScanOptions& options,
                                   EntrySink* entries = nullptr);

}  // namespace tw::result
