/*
 * Turns simdjson on-demand values into checked numbers, strings and raw arrays, and failures into
 * messages that name what was found and what was expected. check_json walks a whole value with an
 * explicit stack before anything is read from it, so a broken structure fails first. open_document
 * pads the caller's string in place rather than copying it, and with_location turns the parser's
 * stopping place into a line and a column.
 */
#include "json/reader.hpp"

#include <charconv>
#include <cstdio>
#include <vector>

#include "json/padded_text.hpp"
#include "json/writer.hpp"

namespace tw::json {

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string syntax_error(simdjson::error_code code) { return simdjson::error_message(code); }

namespace {

// The found value as error messages show it: its kind, and for booleans, strings and numbers the
// value itself.
std::string describe(od::value& v) {
    od::json_type t;
    if (v.type().get(t) != simdjson::SUCCESS) return "invalid JSON";
    switch (t) {
        case od::json_type::object:
            return "map";
        case od::json_type::array:
            return "sequence";
        case od::json_type::null:
            return "null";
        case od::json_type::boolean: {
            bool b = false;
            if (v.get_bool().get(b) != simdjson::SUCCESS) return "boolean";
            return std::string("boolean `") + (b ? "true" : "false") + "`";
        }
        case od::json_type::string: {
            std::string_view s;
            if (v.get_string().get(s) != simdjson::SUCCESS) return "string";
            std::string out = "string ";
            append_quoted(out, s);
            return out;
        }
        case od::json_type::number: {
            // A number's raw token may end with the white space before the next token; it is
            // trimmed so the number appears as written, e.g. `12 \n` as `12`.
            std::string_view raw = v.raw_json_token();
            while (!raw.empty() &&
                   (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t'))
                raw.remove_suffix(1);
            od::number_type nt;
            // Only a number the parser types as floating point is called so; any other, including
            // one whose number type cannot be read, is shown as an integer.
            if (v.get_number_type().get(nt) == simdjson::SUCCESS &&
                nt == od::number_type::floating_point_number)
                return "floating point `" + std::string(raw) + "`";
            return "integer `" + std::string(raw) + "`";
        }
    }
    // Reached only for a type outside the switch's cases.
    return "value";
}

}  // namespace

std::string type_error(od::value& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

namespace {
constexpr std::string_view kInvalidString = "invalid string ";
constexpr size_t kShownStringBytes = 60;
}  // namespace

std::string invalid_string(od::value& v) {
    std::string_view raw = v.raw_json_token();
    while (!raw.empty() &&
           (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t'))
        raw.remove_suffix(1);
    std::string out(kInvalidString);
    // Tokens of up to 60 bytes are shown whole, both quotes included.
    if (raw.size() <= kShownStringBytes) {
        out.append(raw);
        return out;
    }
    // Cut long strings at a character boundary.
    size_t end = kShownStringBytes;
    while (end > 0 && (static_cast<unsigned char>(raw[end]) & 0xC0) == 0x80) --end;
    out.append(raw.substr(0, end));
    out.append("…\"");
    return out;
}

// Tells messages made by invalid_string by their prefix alone.
bool is_invalid_string(std::string_view error) {
    return error.substr(0, kInvalidString.size()) == kInvalidString;
}

Result<uint64_t> read_u64(od::value v) {
    od::json_type t;
    if (auto e = v.type().get(t)) return fail(syntax_error(e));
    if (t != od::json_type::number) return fail(type_error(v, "u64"));
    od::number_type nt;
    if (auto e = v.get_number_type().get(nt)) {
        // Integers beyond 64 bits are not numbers the parser can type.
        std::string_view raw = v.raw_json_token();
        while (!raw.empty() && (raw.back() < '0' || raw.back() > '9')) raw.remove_suffix(1);
        const bool integer = !raw.empty() && raw.find_first_not_of("-0123456789") == std::string_view::npos;
        if (!integer) return fail(syntax_error(e));
        return fail("invalid value: integer `" + std::string(raw) + "`, expected u64");
    }
    if (nt == od::number_type::unsigned_integer) {
        uint64_t u = 0;
        if (auto e = v.get_uint64().get(u)) return fail(syntax_error(e));
        return u;
    }
    if (nt == od::number_type::signed_integer) {
        int64_t i = 0;
        if (auto e = v.get_int64().get(i)) return fail(syntax_error(e));
        // A signed integer is accepted when it is not negative; `-3` gives "invalid value: integer
        // `-3`, expected u64".
        if (i >= 0) return static_cast<uint64_t>(i);
        return fail("invalid value: integer `" + std::to_string(i) + "`, expected u64");
    }
    // A floating-point number such as 1.5 is a type error, even when it has no fraction.
    return fail(type_error(v, "u64"));
}

Result<int64_t> read_i64(od::value v) {
    od::json_type t;
    if (auto e = v.type().get(t)) return fail(syntax_error(e));
    if (t != od::json_type::number) return fail(type_error(v, "i64"));
    int64_t i = 0;
    // Any failure of get_int64 (a fraction, a value past the signed range) is reported as a type
    // error showing the number found.
    if (v.get_int64().get(i) != simdjson::SUCCESS) return fail(type_error(v, "i64"));
    return i;
}

Result<double> read_f64(od::value v) {
    od::json_type t;
    if (auto e = v.type().get(t)) return fail(syntax_error(e));
    if (t != od::json_type::number) return fail(type_error(v, "f64"));
    double d = 0;
    if (auto e = v.get_double().get(d)) return fail(syntax_error(e));
    return d;
}

Result<bool> read_bool(od::value v) {
    bool b = false;
    // No type is checked first: any non-boolean makes get_bool fail, and the message describes
    // what was there.
    if (v.get_bool().get(b) != simdjson::SUCCESS) return fail(type_error(v, "a boolean"));
    return b;
}

Result<std::string_view> read_string_view(od::value v) {
    std::string_view s;
    const simdjson::error_code e = v.get_string().get(s);
    // A wrong type and a bad escape get their own messages; any other failure keeps the parser's
    // text.
    if (e == simdjson::INCORRECT_TYPE) return fail(type_error(v, "a string"));
    if (e == simdjson::STRING_ERROR) return fail(invalid_string(v));
    if (e) return fail(syntax_error(e));
    return s;
}

Result<std::string> read_string(od::value v) {
    auto s = read_string_view(v);
    if (!s) return std::move(s).take_error();
    return std::string(*s);
}

Result<std::string> read_raw_array(od::value v) {
    od::array arr;
    if (v.get_array().get(arr) != simdjson::SUCCESS) return fail(type_error(v, "a sequence"));
    std::string_view raw;
    if (auto e = arr.raw_json().get(raw)) return fail(syntax_error(e));
    // The array's raw text is only bracket-matched by the parser; minifying fails on text that is
    // not valid JSON.
    auto compact = minified(raw);
    if (!compact) return fail("invalid JSON in the list");
    // Skipping the array only matched its brackets: what is inside is read
    // once, from a copy, before it is kept.
    std::string copy = *compact;
    Document d;
    if (auto r = open_document(d, copy); !r) return std::move(r).take_error();
    auto root = root_value(d);
    if (!root) return std::move(root).take_error();
    // Scalars are checked too, so a bad escape or malformed literal anywhere inside fails before
    // the text is kept.
    if (auto r = check_json(*root, true); !r) return std::move(r).take_error();
    return std::move(*compact);
}

namespace {

// Reads a scalar in the way that makes the parser validate it; the value read is thrown away and
// only the error counts.
Result<void> check_scalar(od::value& v, od::json_type type) {
    simdjson::error_code e = simdjson::SUCCESS;
    switch (type) {
        case od::json_type::string: {
            // Only an escape can make a string wrong (the text's UTF-8 was
            // checked as a whole): a string without one is not copied out,
            // so that checking a long message costs no memory of its size.
            if (v.raw_json_token().find('\\') == std::string_view::npos) {
                od::raw_json_string raw;
                // Getting the raw string checks that the value is a string without unescaping it
                // into the parser's buffer.
                e = v.get_raw_json_string().get(raw);
                break;
            }
            std::string_view s;
            e = v.get_string().get(s);
            if (e == simdjson::STRING_ERROR) return fail(invalid_string(v));
            break;
        }
        case od::json_type::number: {
            od::number n;
            e = v.get_number().get(n);
            break;
        }
        case od::json_type::boolean: {
            bool b = false;
            e = v.get_bool().get(b);
            break;
        }
        case od::json_type::null: {
            bool is_null = false;
            e = v.is_null().get(is_null);
            // The type is guessed from the first character, so a literal starting with n that is
            // not exactly null (`nul`, say) reads as not null and is reported as a bad atom.
            if (!e && !is_null) e = simdjson::N_ATOM_ERROR;
            break;
        }
        default:
            // Objects and arrays are walked by check_json itself.
            break;
    }
    if (e) return fail(syntax_error(e));
    return {};
}

}  // namespace

// Enters the value, then repeatedly takes the next member of the innermost open container: a
// scalar is checked (when asked) and passed at once, a container is pushed, and a finished
// container is popped and its parent moved past it. A scalar root pushes nothing, so only its own
// check runs.
Result<void> check_json(od::value v, bool scalars) {
    // An explicit stack of open objects and arrays: any depth.
    struct Frame {
        bool is_object = false;
        // Both iterator pairs live in every frame; is_object says which pair is in use.
        od::object_iterator field, fields_end;
        od::array_iterator element, elements_end;
    };
    std::vector<Frame> stack;
    // Opens a container (true), or checks a scalar (false).
    auto enter = [&](od::value value) -> Result<bool> {
        od::json_type type;
        if (auto e = value.type().get(type)) return fail(syntax_error(e));
        Frame f;
        if (type == od::json_type::object) {
            od::object obj;
            if (auto e = value.get_object().get(obj)) return fail(syntax_error(e));
            if (auto e = obj.begin().get(f.field)) return fail(syntax_error(e));
            if (auto e = obj.end().get(f.fields_end)) return fail(syntax_error(e));
            f.is_object = true;
        } else if (type == od::json_type::array) {
            od::array arr;
            if (auto e = value.get_array().get(arr)) return fail(syntax_error(e));
            if (auto e = arr.begin().get(f.element)) return fail(syntax_error(e));
            if (auto e = arr.end().get(f.elements_end)) return fail(syntax_error(e));
        } else {
            if (scalars) {
                if (auto r = check_scalar(value, type); !r) return std::move(r).take_error();
            }
            // False tells the loop that nothing was opened, so the container holding the value
            // must be advanced now.
            return false;
        }
        stack.push_back(f);
        return true;
    };
    // Moves the innermost open container past the member just finished.
    auto advance = [&] {
        // Once the outermost container is popped nothing holds it, and there is nothing to
        // advance.
        if (stack.empty()) return;
        if (stack.back().is_object)
            ++stack.back().field;
        else
            ++stack.back().element;
    };

    auto top = enter(v);
    if (!top) return std::move(top).take_error();
    while (!stack.empty()) {
        Frame& f = stack.back();
        od::value member;
        if (f.is_object) {
            if (f.field == f.fields_end) {
                stack.pop_back();
                advance();
                continue;
            }
            od::field field;
            if (auto e = (*f.field).get(field)) return fail(syntax_error(e));
            if (scalars) {
                std::string_view key;
                // Reading the unescaped key makes the parser check its escapes; without `scalars`
                // keys are not read.
                if (auto e = field.unescaped_key().get(key)) return fail(syntax_error(e));
            }
            member = field.value();
        } else {
            if (f.element == f.elements_end) {
                stack.pop_back();
                advance();
                continue;
            }
            if (auto e = (*f.element).get(member)) return fail(syntax_error(e));
        }
        auto opened = enter(member);
        if (!opened) return std::move(opened).take_error();
        // A container just opened is advanced past only when it is popped. For [1,[2]]: 1 advances
        // the outer array, [2] is pushed, 2 advances it, its end pops it and advances the outer
        // one, whose end empties the stack.
        if (!*opened) advance();
    }
    return {};
}

std::optional<std::string> minified(std::string_view json) {
    // Minified text is never longer than its input, so a buffer of the input's size is enough; it
    // is then cut to the length written.
    std::string out(json.size(), '\0');
    size_t len = 0;
    if (simdjson::minify(json.data(), json.size(), out.data(), len) != simdjson::SUCCESS) return std::nullopt;
    out.resize(len);
    return out;
}

std::string padded_text(std::vector<std::string> pieces) {
    // One piece goes on as it is: the reader pads what it opens.
    if (pieces.size() == 1) return std::move(pieces.front());
    size_t total = 0;
    for (const std::string& p : pieces) total += p.size();
    std::string text;
    // The joined size plus the parser's padding is reserved once, so appending never reallocates
    // and the reader later needs no copy to pad it.
    text.reserve(total + kParserPadding);
    for (std::string& p : pieces) {
        text += p;
        // Assigning an empty string would keep the piece's memory.
        std::string().swap(p);
    }
    return text;
}

Result<void> open_document(Document& d, std::string& text) {
    const size_t len = text.size();
    // reserve grows only the capacity, and may move the characters; the view tells the parser how
    // much memory lies past the text, so it can read beyond the end without copying the string.
    text.reserve(len + simdjson::SIMDJSON_PADDING);
    simdjson::padded_string_view view(text.data(), len, text.capacity());
    if (auto e = d.parser.iterate(view).get(d.doc)) return fail(syntax_error(e));
    return {};
}

Result<od::value> root_value(Document& d) {
    od::value v;
    if (auto e = d.doc.get_value().get(v)) return fail(syntax_error(e));
    return v;
}

Result<void> check_at_end(Document& d) {
    // A location inside the text means something follows the root value.
    const char* at = nullptr;
    // The location is only had while the reader stands inside the text; at its end getting it
    // fails, which is the success case here.
    if (d.doc.current_location().get(at) == simdjson::SUCCESS) return fail("trailing characters");
    return {};
}

}  // namespace tw::json

namespace tw::json {

std::string with_location(Document& d, std::string_view text, const std::string& message) {
    // The offset falls back to the text's end when the parser's location cannot be had or lies
    // outside the text.
    size_t offset = text.size();
    const char* at = nullptr;
    if (d.doc.current_location().get(at) == simdjson::SUCCESS && at >= text.data() &&
        at <= text.data() + text.size())
        offset = static_cast<size_t>(at - text.data());
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return message + " at line " + std::to_string(line) + " column " +
           std::to_string(offset - line_start + 1);
}

}  // namespace tw::json
