/*
 * Runs posted jobs on one lazily started thread, with mu_ guarding the queue, the stop flag and
 * the thread handle.
 */
#include "protocol/nettest/net_test_worker.h"

#include <utility>

bool NetTestWorker::Post(std::function<void()> job) {
    std::lock_guard<std::mutex> hold(mu_);
    if (stopped_) return false;
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    cv_.notify_one();
    return true;
}

void NetTestWorker::Stop() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> hold(mu_);
        stopped_ = true;
        jobs_.clear();
        // The handle is moved out so that the join happens without mu_, which Run must take again
        // before it can see stopped_ and return.
        ending = std::move(thread_);
        cv_.notify_one();
    }
    if (ending.joinable()) ending.join();
    std::lock_guard<std::mutex> hold(mu_);
    stopped_ = false;
}

void NetTestWorker::Run() {
    std::unique_lock<std::mutex> hold(mu_);
    for (;;) {
        cv_.wait(hold, [this] { return stopped_ || !jobs_.empty(); });
        if (stopped_) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // The lock is released during the job so that Post does not wait behind it.
        hold.unlock();
        job();
        hold.lock();
    }
}
