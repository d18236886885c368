// Reading helpers over simdjson's on-demand parser. Records are read in one
// forward pass; keys may come in any order and unknown keys are skipped.
// Error texts describe what was found and what was expected.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::json {

namespace od = simdjson::ondemand;

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string syntax_error(simdjson::error_code code);
// "invalid type: <what the value is>, expected <expected>"
std::string type_error(od::value& v, std::string_view expected);
// A string that cannot be read (a bad escape, say): "invalid string" and
// the string as written.
std::string invalid_string(od::value& v);
bool is_invalid_string(std::string_view error);

Result<uint64_t> read_u64(od::value v);
Result<int64_t> read_i64(od::value v);
Result<double> read_f64(od::value v);
Result<bool> read_bool(od::value v);
Result<std::string> read_string(od::value v);
// A view into the parser's string buffer: valid while the document lives.
Result<std::string_view> read_string_view(od::value v);
// An array as compact JSON text, whatever its elements (checked to be
// valid JSON).
Result<std::string> read_raw_array(od::value v);

// Walks the whole value: a structure broken anywhere in it (a missing comma
// or colon, a bracket that does not match) fails here, before any of it is
// read. With `scalars`, every string, number and literal is checked too.
// The value is used up; rewind the document to read it.
Result<void> check_json(od::value v, bool scalars);

// Calls on_field(key, value) for each member of an object, in document
// order. on_field returns Result<void>; the first failure stops the walk.
template <class OnField>
Result<void> for_each_field(od::value v, std::string_view expected, OnField&& on_field) {
    od::object obj;
    if (v.get_object().get(obj) != simdjson::SUCCESS) return fail(type_error(v, expected));
    for (auto field_result : obj) {
        od::field field;
        if (auto e = std::move(field_result).get(field)) return fail(syntax_error(e));
        std::string_view key;
        if (auto e = field.unescaped_key().get(key)) return fail(syntax_error(e));
        Result<void> r = on_field(key, field.value());
        if (!r) return r;
    }
    return {};
}

// Calls on_element(value) for each element of an array.
template <class OnElement>
Result<void> for_each_element(od::value v, std::string_view expected, OnElement&& on_element) {
    od::array arr;
    if (v.get_array().get(arr) != simdjson::SUCCESS) return fail(type_error(v, expected));
    for (auto element_result : arr) {
        od::value element;
        if (auto e = std::move(element_result).get(element)) return fail(syntax_error(e));
        Result<void> r = on_element(element);
        if (!r) return r;
    }
    return {};
}

// Stores a successful read into `target`, or hands on the failure.
template <class T, class U>
Result<void> assign(Result<T> r, U& target) {
    if (!r) return std::move(r).take_error();
    target = std::move(*r);
    return {};
}

// The JSON text without white space between its tokens; nothing when it is
// not valid JSON.
std::optional<std::string> minified(std::string_view json);

// The room the parser reads past a text's end: a text read with this much
// spare capacity is never copied to make room.
inline constexpr size_t kParserPadding = simdjson::SIMDJSON_PADDING;

// A document over `text`, padded in place (the string's capacity grows by
// the parser's padding; its contents stay as they are).
struct Document {
    od::parser parser;
    od::document doc;
};
Result<void> open_document(Document& d, std::string& text);
// The document's root value.
Result<od::value> root_value(Document& d);
// Fails unless the whole text was consumed.
Result<void> check_at_end(Document& d);
// `message` followed by " at line L column C" for the place the reader of
// `text` stopped at (1-based; columns count bytes).
std::string with_location(Document& d, std::string_view text, const std::string& message);

}  // namespace tw::json
