// Fans events out to every open event stream of the browser shell.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw::shell {

class EventHub {
public:
    // One open event stream: the frames waiting to be sent to it.
    struct Stream {
        std::deque<std::string> frames;
        bool closed = false;
    };

    std::shared_ptr<Stream> subscribe();
    void unsubscribe(const std::shared_ptr<Stream>& stream);
    // Queues a server-sent-events frame for every stream; any thread.
    void publish(std::string_view event, std::string_view payload_json);
    // The next frame for `stream`: a keep-alive comment after `idle`, empty
    // once the hub is closed.
    std::string next(const std::shared_ptr<Stream>& stream, std::chrono::milliseconds idle);
    // Ends every stream.
    void close();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Stream>> streams_;
    bool closed_ = false;
};

}  // namespace tw::shell
