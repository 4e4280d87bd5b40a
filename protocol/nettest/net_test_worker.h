// The thread the timed network probes run on. Their library binding, their downloads and
// their end (tasks released, the binding's threads joined) may take as long as the network
// makes them take; on this thread no request of the engine and no engine message waits
// behind them. Jobs run one at a time, in the order posted.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class NetTestWorker {
public:
    NetTestWorker() = default;
    ~NetTestWorker() { Stop(); }
    NetTestWorker(const NetTestWorker&) = delete;
    NetTestWorker& operator=(const NetTestWorker&) = delete;

    // Queues the job and returns at once; the thread starts with the first job. False while
    // the worker is being stopped (the job is dropped).
    bool Post(std::function<void()> job);
    // Drops the jobs not started, waits for the one running and ends the thread; a later
    // post starts a new one.
    void Stop();

private:
    void Run();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopped_ = false;
    std::thread thread_;
};
