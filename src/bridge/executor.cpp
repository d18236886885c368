/*
 * Worker threads loop in work, taking tasks from one deque under the mutex. post appends a task
 * and wakes one worker; the destructor sets stopping_, drops the queue, wakes all workers and
 * joins them.
 */
#include "bridge/executor.hpp"

namespace tw::bridge {

Executor::Executor(size_t threads) {
    // With no threads, posted tasks would never run.
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

Executor::~Executor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void Executor::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void Executor::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // The task runs outside the lock, so other workers take tasks meanwhile.
        task();
    }
}

}  // namespace tw::bridge
