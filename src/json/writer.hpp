// Streaming JSON writer: values are written in the order the caller gives
// them, compact or two-space indented, into a buffer that is handed to a
// drain whenever it grows past a chunk (or kept whole when there is none).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::json {

enum class Style { compact, pretty };

// Appends `s` as a JSON string literal: quote, backslash and control
// characters escaped, everything else copied as it is.
// With `escape_lt`, "<" is written as \u003c too, so that the text can sit
// inside an HTML script element.
void append_quoted(std::string& out, std::string_view s, bool escape_lt = false);

class Writer {
public:
    // Receives full chunks; returns false when the output failed.
    using Drain = std::function<bool(std::string_view)>;

    Writer(std::string& out, Style style);
    Writer(std::string& buffer, Style style, Drain drain, size_t chunk = 1 << 20);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);
    void string(std::string_view s);
    void uint(uint64_t v);
    void sint(int64_t v);
    void boolean(bool v);
    void null();
    // A value that is already valid JSON text.
    void raw(std::string_view json);

    // Hands the rest of the buffer to the drain. False when any drain failed.
    bool finish();
    bool failed() const { return failed_; }

private:
    void before_value();
    void newline_indent(size_t depth);
    void maybe_drain();

    std::string& out_;
    Style style_;
    Drain drain_;
    size_t chunk_ = 0;
    std::vector<char> has_items_;  // per open container
    bool after_key_ = false;
    bool failed_ = false;
};

}  // namespace tw::json
