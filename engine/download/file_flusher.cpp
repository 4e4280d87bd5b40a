#include "engine/download/file_flusher.h"

#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "platform/base/error.h"
#include "platform/files/files.h"

namespace {

// The file's written data and its inode on disk; the writer's handle is closed already, a
// handle of its own reaches the same inode.
bool FlushPath(const WString& path) {
    HANDLE file = CreateFileW(AddLongPathPrefix(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool flushed = FlushFileBuffers(file) != FALSE;
    CloseHandle(file);
    return flushed;
}

}  // namespace

bool FileFlusher::Flush(const WString& path, FollowUp followUp) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return false;
    // The threads start with the first file: an engine that never downloads has none.
    while (threads_.size() < static_cast<size_t>(threadCount_)) threads_.emplace_back([this] { Work(); });
    todo_.push_back({path, std::move(followUp), false});
    queued_.notify_one();
    return true;
}

void FileFlusher::Work() {
    Util::SetThreadName("flush");
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        queued_.wait(hold, [this] { return stopping_ || !todo_.empty(); });
        if (stopping_) return;
        Job job = std::move(todo_.front());
        todo_.pop_front();
        ++flushing_;
        hold.unlock();
        job.flushed = FlushPath(job.path);
        if (!job.flushed)
            EngineLog().Log(LOG_ALWAYS, u"[download] flush failed (%d): %s\r\n",
                            static_cast<int>(GetLastError()), job.path);
        hold.lock();
        --flushing_;
        done_.push_back(std::move(job));
        if (wake_) {
            // Called without the lock, so a wake that reaches RunFollowUps or Pending can take it.
            hold.unlock();
            wake_();
            hold.lock();
        }
    }
}

size_t FileFlusher::RunFollowUps() {
    std::deque<Job> due;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Callbacks run after the lock is released because they may call Flush, which takes it
        // too; what ends meanwhile waits for the next call.
        due.swap(done_);
    }
    for (Job& job : due)
        if (job.followUp) job.followUp(job.flushed);
    return due.size();
}

size_t FileFlusher::Pending() const {
    std::lock_guard<std::mutex> hold(lock_);
    return todo_.size() + flushing_ + done_.size();
}

void FileFlusher::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        threads.swap(threads_);
        queued_.notify_all();
    }
    // Joined without the lock, which a worker needs to see stopping_; a flush under way ends first
    // and its job is cleared below.
    for (std::thread& t : threads) t.join();
    std::lock_guard<std::mutex> hold(lock_);
    todo_.clear();
    done_.clear();
}
