// A command's arguments: one JSON object, each argument taken by its key and
// converted by a reader. Failures carry the bridge's texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/reader.hpp"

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
        if (!r) return fail(invalid_args_text(command_, key, r.error()));
        return r;
    }

    // An argument that may be absent or null.
    template <class T, class Read>
    Result<std::optional<T>> optional(std::string_view key, Read&& read) {
        auto v = find(key);
        if (!v) return std::move(v).take_error();
        if (!*v) return std::optional<T>{};
        bool is_null = false;
        if ((**v).is_null().get(is_null) == simdjson::SUCCESS && is_null) return std::optional<T>{};
        Result<T> r = read(**v);
        if (!r) return fail(invalid_args_text(command_, key, r.error()));
        return std::optional<T>(std::move(*r));
    }

    Result<std::string> string(std::string_view key);
    Result<std::vector<std::string>> strings(std::string_view key);

private:
    // The value under `key`, or nothing when the key is absent.
    Result<std::optional<json::od::value>> find(std::string_view key);

    std::string_view command_;
    json::Document doc_;
    json::od::object object_;
    std::string problem_;  // why the arguments are not an object, if they are not
};

Result<std::vector<std::string>> read_strings(json::od::value v);

}  // namespace tw::bridge
