// A pool of worker threads for the commands that must not hold up the
// caller. Tasks run in the order they were posted, several at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::bridge {

class Executor {
public:
    explicit Executor(size_t threads);
    // Lets the running tasks finish; tasks still queued are dropped.
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    void post(std::function<void()> task);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tw::bridge
