// A command's arguments: one JSON object, each argument taken by its key and
// converted by a reader. Failures carry the bridge's texts. How keys are
// looked up (once each, a repeat rewinds) is the object reader's
// (json/object_reader.hpp).
//
// Arguments whose structure is broken anywhere are refused whole. A failure
// may still leave the document unusable (the parser gives up on it), so the
// first failure of a lookup or a conversion is kept and every later lookup
// answers with it, without touching the document again. A missing key is
// not such a failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/object_reader.hpp"

namespace tw::bridge {

std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail);

class Args {
public:
    // `json` gains padding capacity; it must outlive the Args.
    Args(std::string_view command, std::string& json);
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;

    // A required argument; `read` maps a json::od::value to Result<T>.
    template <class T, class Read>
    Result<T> required(std::string_view key, Read&& read) {
        auto v = find(key);
        if (!v) return std::move(v).take_error();
        if (!*v) return fail(missing_key_text(command_, key));
        Result<T> r = read(**v);
        if (!r) return keep_failure(key, r.error());
        return r;
    }

    // An argument that may be absent or null.
    template <class T, class Read>
    Result<std::optional<T>> optional(std::string_view key, Read&& read) {
        auto v = find(key);
        if (!v) return std::move(v).take_error();
        if (!*v) return std::optional<T>{};
        auto is_null = json::read_is_null(**v);
        if (!is_null) return keep_failure(key, is_null.error());
        if (*is_null) return std::optional<T>{};
        Result<T> r = read(**v);
        if (!r) return keep_failure(key, r.error());
        return std::optional<T>(std::move(*r));
    }

    Result<std::string> string(std::string_view key);
    Result<std::vector<std::string>> strings(std::string_view key);
    // A string that names a path: one holding U+0000 is refused, since the
    // system would read only the part before it.
    Result<std::string> path(std::string_view key);
    Result<std::vector<std::string>> paths(std::string_view key);

    // The string under `key` when there is one, without binding it: a
    // missing key or another type is not a failure here (the argument is
    // bound, and reported, in its turn). Peeking does not count as a lookup.
    std::optional<std::string> peek_string(std::string_view key);

private:
    // The value under `key`, or nothing when the key is absent; `counts`:
    // whether this lookup makes a later one of the same key a repeat.
    Result<std::optional<json::od::value>> find(std::string_view key, bool counts = true);
    // The failure's text, kept when it is the first.
    Error keep_failure(std::string_view key, const std::string& detail);

    std::string_view command_;
    json::ObjectReader reader_;
    std::optional<Error> failure_;  // the first failure, after which the document is left alone
};

Result<std::vector<std::string>> read_strings(json::od::value v);
// A string without U+0000.
Result<std::string> read_path(json::od::value v);
Result<std::vector<std::string>> read_paths(json::od::value v);

}  // namespace tw::bridge
