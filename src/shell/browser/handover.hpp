// How the browser that the program opens gets the run's secret without it
// ever standing in a process's arguments: the program writes a small page
// into a file that only the user can read, in the user's runtime folder,
// and opens the browser on that file; the page leads the browser to the
// program's address with the secret in the fragment (never sent).
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::shell {

// The page of the file: it goes to `origin` + "/open#token=SECRET" as soon
// as it loads (and holds a link for a browser without scripts).
std::string handover_page(std::string_view origin, std::string_view secret);

// The file, removed (with a folder made for it) once it was used, and at
// the latest when the object goes.
class HandoverFile {
public:
    static Result<HandoverFile> create(std::string_view page);
    HandoverFile(HandoverFile&& other) noexcept;
    HandoverFile& operator=(HandoverFile&&) = delete;
    HandoverFile(const HandoverFile&) = delete;
    HandoverFile& operator=(const HandoverFile&) = delete;
    ~HandoverFile();

    const std::string& path() const { return path_; }
    void remove();

private:
    HandoverFile(std::string path, std::string made_dir)
        : path_(std::move(path)), made_dir_(std::move(made_dir)) {}
    std::string path_;
    std::string made_dir_;  // a private folder made for the file, when the user has no runtime folder
};

}  // namespace tw::shell
