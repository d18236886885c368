/*
 * Builds the bridge's argument failure texts and carries out Args lookups. Every typed accessor
 * goes through required or optional, which call find and then a reader. Each failure of a lookup
 * or a reader passes through keep_failure, which records the first one. Once a failure is
 * recorded, find answers every later lookup with it and never reads the document again.
 * read_strings and read_paths convert an array element by element and stop at the first bad
 * element.
 */
#include "bridge/args.hpp"

#include "json/writer.hpp"

namespace tw::bridge {

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

Args::Args(std::string_view command, std::string& json) : command_(command), reader_(json) {}

// Two Errors are made from one text: one is stored and the other returned, so the caller still
// gets a failure when an earlier one is already kept.
Error Args::keep_failure(std::string_view key, const std::string& detail) {
    // A string that cannot be read is shown with the place reading stopped.
    const std::string text = invalid_args_text(
        command_, key, json::is_invalid_string(detail) ? reader_.with_location(detail) : detail);
    if (!failure_) failure_ = fail(text);
    return fail(text);
}

Result<std::optional<json::od::value>> Args::find(std::string_view key, bool counts) {
    if (failure_) return *failure_;
    // A problem the reader noted on its own fails this lookup with that text but is not kept, so
    // each later lookup meets it again here.
    if (!reader_.problem().empty()) return fail(invalid_args_text(command_, key, reader_.problem()));
    auto v = reader_.find(key, counts);
    // An absent key comes back as an empty optional, not an error, so it never reaches
    // keep_failure.
    if (!v) return keep_failure(key, v.error());
    return v;
}

std::optional<std::string> Args::peek_string(std::string_view key) {
    auto v = find(key, false);
    // A failed lookup and an absent key both give nullopt here.
    if (!v || !*v) return std::nullopt;
    return json::read_string_apart(**v);
}

Result<std::vector<std::string>> read_strings(json::od::value v) {
    std::vector<std::string> out;
    // The walk stops at the first element that is not a string, and the strings gathered so far
    // are dropped with it.
    auto r = json::for_each_element(v, "a sequence", [&](json::od::value e) -> Result<void> {
        auto s = json::read_string(e);
        if (!s) return std::move(s).take_error();
        out.push_back(std::move(*s));
        return {};
    });
    if (!r) return std::move(r).take_error();
    return out;
}

Result<std::string> read_path(json::od::value v) {
    auto s = json::read_string(v);
    if (!s) return s;
    // Example: the string "a\0b" is refused, and the whole string appears quoted in the failure
    // text.
    if (s->find('\0') == std::string::npos) return s;
    std::string detail = "invalid value: string ";
    json::append_quoted(detail, *s);
    return fail(detail + ", expected a path without NUL characters");
}

Result<std::vector<std::string>> read_paths(json::od::value v) {
    std::vector<std::string> out;
    auto r = json::for_each_element(v, "a sequence", [&](json::od::value e) -> Result<void> {
        auto s = read_path(e);
        if (!s) return std::move(s).take_error();
        out.push_back(std::move(*s));
        return {};
    });
    if (!r) return std::move(r).take_error();
    return out;
}

Result<std::string> Args::string(std::string_view key) {
    return required<std::string>(key, [](json::od::value v) { return json::read_string(v); });
}

Result<std::vector<std::string>> Args::strings(std::string_view key) {
    return required<std::vector<std::string>>(key, read_strings);
}

Result<std::string> Args::path(std::string_view key) { return required<std::string>(key, read_path); }

Result<std::vector<std::string>> Args::paths(std::string_view key) {
    return required<std::vector<std::string>>(key, read_paths);
}

}  // namespace tw::bridge
