// A JSON object read key by key, in any order: the arguments of a command.
//
// Views into the document (strings a reader is given) stay valid across
// lookups of other keys. The parser unescapes strings into one buffer sized
// for a single reading of the text, and only a rewind empties it: so each
// key is looked up once from where the reader stands, and looking one up a
// second time rewinds the document first, which ends those views.
//
// A text whose structure is broken anywhere is refused whole (the parser
// trusts the parts of an object it has passed once when it looks a key up
// again).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/reader.hpp"

namespace tw::json {

class ObjectReader {
public:
    // `text` gains padding capacity; it must outlive the reader.
    explicit ObjectReader(std::string& text);
    ObjectReader(const ObjectReader&) = delete;
    ObjectReader& operator=(const ObjectReader&) = delete;

    // Why the text is not a readable object; empty when it is one.
    const std::string& problem() const { return problem_; }

    // The value under `key`, or nothing when the key is absent; `counts`:
    // whether this lookup makes a later one of the same key a repeat.
    Result<std::optional<od::value>> find(std::string_view key, bool counts = true);

    // `message` with the place where reading stopped.
    std::string with_location(const std::string& message);

private:
    std::string_view text_;
    Document doc_;
    od::object object_;
    std::string problem_;
    std::vector<std::string> looked_up_;
};

// The string that `v` is, read from a copy of its token, so that the
// document's buffer for strings is not used (a lookup with `counts` false
// followed by this leaves the key as not yet looked up). Nothing when `v`
// is not a string.
std::optional<std::string> read_string_apart(od::value v);
// Whether a value is JSON's null (a failure when it cannot be read).
Result<bool> read_is_null(od::value v);

}  // namespace tw::json
