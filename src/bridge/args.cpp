#include "bridge/args.hpp"

namespace tw::bridge {

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

Args::Args(std::string_view command, std::string& json) : command_(command) {
    if (auto opened = json::open_document(doc_, json); !opened) {
        problem_ = opened.error();
        return;
    }
    json::od::value root;
    if (auto e = doc_.doc.get_value().get(root)) {
        problem_ = json::syntax_error(e);
        return;
    }
    if (root.get_object().get(object_) != simdjson::SUCCESS) problem_ = json::type_error(root, "a map");
}

Result<std::optional<json::od::value>> Args::find(std::string_view key) {
    if (!problem_.empty()) return fail(invalid_args_text(command_, key, problem_));
    json::od::value v;
    const simdjson::error_code e = object_.find_field_unordered(key).get(v);
    if (e == simdjson::NO_SUCH_FIELD) return std::optional<json::od::value>{};
    if (e != simdjson::SUCCESS) return fail(invalid_args_text(command_, key, json::syntax_error(e)));
    return std::optional<json::od::value>(v);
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

Result<std::string> Args::string(std::string_view key) {
    return required<std::string>(key, [](json::od::value v) { return json::read_string(v); });
}

Result<std::vector<std::string>> Args::strings(std::string_view key) {
    return required<std::vector<std::string>>(key, read_strings);
}

}  // namespace tw::bridge
