// Makes the content of finished downloads durable away from the engine thread: a few
// threads flush the files handed over (their data and their inode reach the disk), and the
// engine thread runs each file's follow-up once its flush has ended. A download's file is
// moved into place only from that follow-up, so a file at its local path always has its
// whole content on disk, as when the engine thread flushed it itself.
//
// Flush and Stop on the engine thread; the wake call comes from a flushing thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/types.h"

class FileFlusher {
public:
    // flushed: whether the file's content is now on disk.
    using FollowUp = std::function<void(bool flushed)>;

    explicit FileFlusher(int threads = 3) : threadCount_(threads < 1 ? 1 : threads) {}
    ~FileFlusher() { Stop(); }
    FileFlusher(const FileFlusher&) = delete;
    FileFlusher& operator=(const FileFlusher&) = delete;

    // Called on a flushing thread each time a follow-up became due (it posts to the engine
    // thread, which then calls RunFollowUps). Set before the first Flush.
    void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }
    // Queues the flush of the file at path (closed by its writer); false once stopped,
    // when nothing was queued and the caller flushes it itself.
    bool Flush(const WString& path, FollowUp followUp);
    // Runs on the calling thread the follow-ups of the flushes ended so far, in the order
    // they ended; returns how many ran. A follow-up may queue another flush.
    size_t RunFollowUps();
    // Files queued or flushed whose follow-up has not run yet.
    size_t Pending() const;
    // Ends the threads: what is still queued is not flushed and its follow-up never runs.
    void Stop();

private:
    struct Job {
        WString path;
        FollowUp followUp;
        bool flushed = false;
    };
    void Work();

    const int threadCount_;
    std::function<void()> wake_;
    mutable std::mutex lock_;
    std::condition_variable queued_;
    std::deque<Job> todo_;
    std::deque<Job> done_;
    size_t flushing_ = 0;  // taken by a thread, not done yet
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
