#include "bridge/args.hpp"

#include <algorithm>

#include "json/writer.hpp"

namespace tw::bridge {

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

Args::Args(std::string_view command, std::string& json, CallForm form) : command_(command), form_(form) {
    if (auto opened = json::open_document(doc_, json); !opened) {
        problem_ = opened.error();
        return;
    }
    text_ = json;  // after the padding, which may have moved the text
    json::od::value root;
    if (auto e = doc_.doc.get_value().get(root)) {
        problem_ = json::syntax_error(e);
        return;
    }
    json::od::json_type type;
    if (root.type().get(type) != simdjson::SUCCESS || type != json::od::json_type::object) {
        problem_ = json::type_error(root, "a map");
        return;
    }
    // The parser trusts the parts of an object that it has passed once when
    // it looks a key up again; so the whole text is walked first, and a
    // structure broken anywhere refuses every argument.
    if (auto checked = json::check_json(root, false); !checked) {
        problem_ = json::with_location(doc_, text_, checked.error());
        return;
    }
    doc_.doc.rewind();
    if (auto e = doc_.doc.get_object().get(object_)) problem_ = json::syntax_error(e);
}

Error Args::keep_failure(std::string_view key, const std::string& detail) {
    // A string that cannot be read is shown with the place reading stopped.
    const std::string text = invalid_args_text(
        command_, key, json::is_invalid_string(detail) ? json::with_location(doc_, text_, detail) : detail);
    if (!failure_) failure_ = fail(text);
    return fail(text);
}

Result<std::optional<json::od::value>> Args::find(std::string_view key, bool counts) {
    if (failure_) return *failure_;
    if (!problem_.empty()) return fail(invalid_args_text(command_, key, problem_));
    // The parser unescapes strings into one buffer sized for a single
    // reading of the text, and only a rewind empties it: a key looked up
    // again would read its strings into the buffer again and could run past
    // its end. So a repeated lookup starts from a rewound document.
    if (std::find(looked_up_.begin(), looked_up_.end(), key) != looked_up_.end()) {
        doc_.doc.rewind();
        if (auto e = doc_.doc.get_object().get(object_)) return keep_failure(key, json::syntax_error(e));
    } else if (counts) {
        looked_up_.emplace_back(key);
    }
    json::od::value v;
    const simdjson::error_code e = object_.find_field_unordered(key).get(v);
    if (e == simdjson::NO_SUCH_FIELD) return std::optional<json::od::value>{};
    if (e != simdjson::SUCCESS) return keep_failure(key, json::syntax_error(e));
    return std::optional<json::od::value>(v);
}

std::optional<std::string> Args::peek_string(std::string_view key) {
    auto v = find(key, false);
    if (!v || !*v) return std::nullopt;
    // Read from a copy of the raw token, so that the document's buffer for
    // strings is not used and the key counts as not yet looked up.
    std::string_view token = (**v).raw_json_token();
    if (token.empty() || token.front() != '"') return std::nullopt;
    std::string copy(token.substr(0, token.find_last_of('"') + 1));
    json::Document d;
    if (!json::open_document(d, copy)) return std::nullopt;
    std::string_view s;
    if (d.doc.get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
    return std::string(s);
}

Result<std::vector<std::string>> read_strings(json::od::value v) {
    std::vector<std::string> out;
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
