/*
 * Queues server-sent-events frames for each subscriber and hands them out one at a time to that
 * stream's reader. subscribe registers a stream, publish formats one frame and appends it to every
 * registered stream, and next waits on the shared condition variable for a frame, the idle timeout
 * or close. One mutex guards every stream's queue, the list of streams and the closed flag.
 */
#include "shell/browser/event_hub.hpp"

#include <algorithm>

namespace tw::shell {

namespace {
// A page that stops reading must not make the program hold events forever.
constexpr size_t kMaxQueuedFrames = 10000;
}  // namespace

std::shared_ptr<EventHub::Stream> EventHub::subscribe() {
    auto stream = std::make_shared<Stream>();
    // The stream is not yet shared, so its first frame can go in before the lock is taken; it is
    // an SSE comment, which readers skip.
    stream->frames.push_back(": connected\n\n");
    std::lock_guard lock(mutex_);
    stream->closed = closed_;
    streams_.push_back(stream);
    return stream;
}

void EventHub::unsubscribe(const std::shared_ptr<Stream>& stream) {
    std::lock_guard lock(mutex_);
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

void EventHub::publish(std::string_view event, std::string_view payload_json) {
    std::string frame = "event: ";
    frame.append(event).append("\ndata: ").append(payload_json).append("\n\n");
    {
        std::lock_guard lock(mutex_);
        for (const auto& s : streams_) {
            // At the bound the oldest frame is dropped, so a reader that stopped loses its
            // earliest events and no queue holds more than 10000 frames.
            if (s->frames.size() >= kMaxQueuedFrames) s->frames.pop_front();
            s->frames.push_back(frame);
        }
    }
    changed_.notify_all();
}

std::string EventHub::next(const std::shared_ptr<Stream>& stream, std::chrono::milliseconds idle) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, idle, [&] { return closed_ || !stream->frames.empty(); });
    // Once closed, frames still queued are not delivered: the empty string tells the reader to
    // end.
    if (closed_) return {};
    if (stream->frames.empty()) return ": keep-alive\n\n";
    std::string frame = std::move(stream->frames.front());
    stream->frames.pop_front();
    return frame;
}

void EventHub::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace tw::shell
