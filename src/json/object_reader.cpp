/*
 * Opens a command's text as one object, walking its whole structure first so that a break anywhere
 * refuses every key, then answers lookups by key. A failure while opening is kept in problem_, and
 * every later find hands it back. Looking a key up again rewinds the document and takes the object
 * afresh, which ends views of strings read before.
 */
#include "json/object_reader.hpp"

#include <algorithm>

namespace tw::json {

ObjectReader::ObjectReader(std::string& text) {
    if (auto opened = open_document(doc_, text); !opened) {
        problem_ = opened.error();
        return;
    }
    text_ = text;  // after the padding, which may have moved the text
    od::value root;
    if (auto e = doc_.doc.get_value().get(root)) {
        problem_ = syntax_error(e);
        return;
    }
    od::json_type type;
    if (root.type().get(type) != simdjson::SUCCESS || type != od::json_type::object) {
        problem_ = type_error(root, "a map");
        return;
    }
    // The whole text is walked first, so that a structure broken anywhere
    // refuses every key.
    if (auto checked = check_json(root, false); !checked) {
        problem_ = json::with_location(doc_, text_, checked.error());
        return;
    }
    // check_json used the root value up, so the document is rewound before the object is taken for
    // lookups.
    doc_.doc.rewind();
    if (auto e = doc_.doc.get_object().get(object_)) problem_ = syntax_error(e);
}

Result<std::optional<od::value>> ObjectReader::find(std::string_view key, bool counts) {
    if (!problem_.empty()) return fail(problem_);
    // Only keys looked up with counts set are recorded, so a key first looked up with counts false
    // is read from where the reader stands next time, without a rewind.
    if (std::find(looked_up_.begin(), looked_up_.end(), key) != looked_up_.end()) {
        doc_.doc.rewind();
        if (auto e = doc_.doc.get_object().get(object_)) return fail(syntax_error(e));
    } else if (counts) {
        looked_up_.emplace_back(key);
    }
    od::value v;
    const simdjson::error_code e = object_.find_field_unordered(key).get(v);
    if (e == simdjson::NO_SUCH_FIELD) return std::optional<od::value>{};
    if (e != simdjson::SUCCESS) return fail(syntax_error(e));
    return std::optional<od::value>(v);
}

std::optional<std::string> read_string_apart(od::value v) {
    std::string_view token = v.raw_json_token();
    if (token.empty() || token.front() != '"') return std::nullopt;
    // The raw token can carry white space after the closing quote; cutting after the last quote
    // leaves a lone JSON string, e.g. `"ab"  ` becomes `"ab"`.
    std::string copy(token.substr(0, token.find_last_of('"') + 1));
    Document d;
    // The copy gets its own parser and string buffer, so the reader's document is not touched.
    if (!open_document(d, copy)) return std::nullopt;
    std::string_view s;
    if (d.doc.get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
    return std::string(s);
}

std::string ObjectReader::with_location(const std::string& message) {
    return json::with_location(doc_, text_, message);
}

Result<bool> read_is_null(od::value v) {
    bool is_null = false;
    if (auto e = v.is_null().get(is_null)) return fail(syntax_error(e));
    return is_null;
}

}  // namespace tw::json
