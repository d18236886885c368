// The single instance's requests and answers are lines of text. This is
// their framing, apart from the transport that carries them (a local
// socket, a named pipe).
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/instance.hpp"

namespace tw::platform::instance_lines {

// Writes `text` and a line feed with `write_some(data, size)`, which
// answers how many bytes went (0 or less: the peer is gone); false when not
// all of it went.
template <class WriteSome>
bool write_line(std::string_view text, WriteSome write_some) {
    std::string line(text);
    line.push_back('\n');
    size_t sent = 0;
    while (sent < line.size()) {
        const long long n =
            write_some(line.data() + sent, std::min<size_t>(line.size() - sent, size_t{1} << 16));
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One line, without its line feed, read with `read_some(buffer, size)`,
// which answers how many bytes came (0 or less: the peer ended or
// failed); nothing when the line does not come whole or is longer than a
// message may be.
template <class ReadSome>
std::optional<std::string> read_line(ReadSome read_some) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const long long n = read_some(buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        text.append(buffer, static_cast<size_t>(n));
        if (const size_t end = text.find('\n'); end != std::string::npos) {
            text.resize(end);
            return text;
        }
        if (text.size() > kInstanceMessageBytes) return std::nullopt;
    }
}

}  // namespace tw::platform::instance_lines
