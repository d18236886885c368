// One running instance of the windowed program per user: the first start
// holds a claim, and later starts speak to it through a local channel that
// only the same user can reach (POSIX: a socket in a folder of the user's
// own, checked by the peer's credentials on both ends; Windows: a named
// pipe of the user's session, whose other end must run as the same user).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::platform {

// Requests and answers are one line of text each, of at most this size.
inline constexpr size_t kInstanceMessageBytes = size_t{1} << 20;

class InstanceChannel {
public:
    // The running instance's end of the channel named `name`; nothing when
    // another start holds it already.
    static Result<std::optional<InstanceChannel>> claim(std::string_view name);

    InstanceChannel(InstanceChannel&&) noexcept;
    InstanceChannel& operator=(InstanceChannel&&) noexcept;
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;
    // Stops serving and gives the claim up.
    ~InstanceChannel();

    // Serves requests one at a time on a thread of its own until the
    // channel goes: `answer` gets a request (without its line feed) and
    // returns the answer line.
    void serve(std::function<std::string(std::string)> answer);

    struct State;

private:
    explicit InstanceChannel(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Sends `request` to the running instance named `name` and answers its
// answer; fails when none answers within a few seconds.
Result<std::string> ask_running_instance(std::string_view name, std::string_view request);

}  // namespace tw::platform
