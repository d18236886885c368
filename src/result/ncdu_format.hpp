// The JSON export that ncdu and gdu share (format major version 1):
// [1, minor, {metadata}, [folder-info, items…]], files as objects, folders
// as arrays whose first element describes the folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "result/model.hpp"
#include "result/records.hpp"

namespace tw::result {

// The error text of a folder that the export marks unreadable.
inline constexpr const char* kRecordedReadError = "扫描文件记录了读取错误";
// The item that carries a folder's own files in an export written from a
// result, which keeps folders but not single files.
inline constexpr const char* kOwnFilesItem = "(文件)";

// Builds a result from an export, as a walk of the same tree would have:
// apparent sizes, times in milliseconds, unreadable folders with an error
// text, excluded items and folders on other devices left out, links left
// out, every hard link counted; the largest files kept up to `top_n`; no
// duplicates (nothing proves equal content). `entries`, when given, gets
// every folder and file counted.
Result<ScanResult> read_ncdu_export(json::od::value v, const ScanOptions& options,
                                    EntrySink* entries = nullptr);

struct ExportHeader {
    std::string_view progname;
    std::string_view progver;
    uint64_t timestamp = 0;  // seconds since 1970
};

// The export's opening: its format numbers and the header object.
void append_ncdu_header(std::string& buf, const ExportHeader& header);

// Writes the result's tree as an export: per folder its time in seconds,
// an unreadable folder marked, and the files lying directly in it as one
// item (kOwnFilesItem) with their apparent size and disk usage. Pieces go
// to `out`, which answers false when the output failed; false then.
bool write_ncdu_export(const ScanResult& r, const ExportHeader& header,
                       const std::function<bool(std::string_view)>& out);

}  // namespace tw::result
