/*
 * Plays scripted HTTP replies in place of real transfers and records what callers did with each
 * task. A started task is matched with a script; the pair becomes a job, and Play turns the job
 * into callback reports. Without a script the task waits until one is queued or CompleteTask
 * supplies it. The delivery mode decides who drains the jobs: the calling thread, a worker thread
 * or DeliverPending. Tasks and manager share the manager's one mutex, which is not recursive and
 * is dropped around callbacks so that they can call back in.
 */
#include "runtime/fake/fake_http.h"

#include <algorithm>
#include <cstring>

#include "platform/text/text.h"

namespace vesk::fake {
namespace {

bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Returns true only when the pattern covers the whole text. For "*b" against "abb", the star first
// stands for nothing, then for "a"; the first b matches but text is left over, so the star grows
// to "ab" and the last b ends the match.
bool Glob(const char* p, const char* s) {
    // Iterative '*' / '?' matcher with one back-track point.
    const char* star = nullptr;
    // Where the text continues after the part the latest star has swallowed; each failed try moves
    // it one character on.
    const char* resume = nullptr;
    while (*s) {
        if (*p == '?' || *p == *s) {
            ++p;
            ++s;
        } else if (*p == '*') {
            star = p++;
            resume = s;
        } else if (star) {
            // The mismatch may also be the pattern running out early, since its terminator equals
            // no character of the remaining text.
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == 0;
}

bool Matches(const std::string& pattern, const std::string& url) {
    if (pattern.find_first_of("*?") != std::string::npos) return Glob(pattern.c_str(), url.c_str());
    return url.find(pattern) != std::string::npos;
}

std::string Narrow(const char16_t* text) {
    return text ? WideToUtf8(WString(text)) : std::string();
}

}  // namespace

// ---- FakeReply ----

FakeReply FakeReply::Ok(std::string body, int status) {
    // The kind is left at the default of FakeReply; only status and body are set here.
    FakeReply r;
    r.httpStatus = status;
    r.body = std::move(body);
    return r;
}

FakeReply FakeReply::Http(int status, std::string body) {
    return Ok(std::move(body), status);
}

// Ends the task wherever it stands in a script, because Play treats this kind as final.
FakeReply FakeReply::Failed(int netError) {
    FakeReply r;
    r.kind = kHttpResultFailed;
    r.httpStatus = 0;
    r.netError = netError;
    r.errorText = "failed";
    return r;
}

// An intermediate report, after which Play goes on with the script. As the last entry it is
// delivered as a failure instead, since a task has to end there. A network error means no response
// came, so the status is then forced to 0.
FakeReply FakeReply::Attempt(int netError, int status) {
    FakeReply r;
    r.kind = kHttpResultAttempt;
    r.httpStatus = netError ? 0 : status;
    r.netError = netError;
    if (netError) r.errorText = "attempt failed";
    return r;
}

// Adds without replacing, so one name can be given several times and read back by index through
// GetHeaderA. The returned reference allows chained calls.
FakeReply& FakeReply::Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

FakeReply& FakeReply::From(std::string address) {
    serverAddr = std::move(address);
    return *this;
}

FakeReply& FakeReply::Kind(int k) {
    kind = k;
    return *this;
}

FakeReply& FakeReply::NoResend() {
    noResend = 1;
    return *this;
}

// ---- RecordedTask ----

std::string RecordedTask::Header(const std::string& name) const {
    // The last header of that name wins, as with the options below; Field and File return the
    // first match instead.
    std::string value;
    for (const auto& [n, v] : headers)
        if (EqualsNoCase(n, name)) value = v;
    return value;
}

bool RecordedTask::HasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (EqualsNoCase(h.first, name)) return true;
    return false;
}

// Field names are compared with case, unlike header names. An absent field and an empty one both
// give an empty string.
std::string RecordedTask::Field(const std::string& name) const {
    for (const auto& [n, v] : fields)
        if (n == name) return v;
    return {};
}

// The pointer leads into this record's own list, so it is valid only as long as this copy of the
// record lives unchanged.
const FakeFilePart* RecordedTask::File(const std::string& field) const {
    for (const FakeFilePart& f : files)
        if (f.field == field) return &f;
    return nullptr;
}

std::vector<std::string> RecordedTask::RetryUrls() const {
    std::vector<std::string> out;
    for (const auto& [n, v] : stringOptions)
        if (n == "retry_url") out.push_back(v);
    return out;
}

// The main URL comes first, then the retry URLs in the order they were set. Play relies on this
// order to pick the URL of each report, and on the list holding at least one entry.
std::vector<std::string> RecordedTask::Urls() const {
    std::vector<std::string> out{url};
    for (std::string& u : RetryUrls()) out.push_back(std::move(u));
    return out;
}

int RecordedTask::IntOption(const std::string& name, int def) const {
    int value = def;
    for (const auto& [n, v] : intOptions)
        if (n == name) value = v;
    return value;
}

std::string RecordedTask::StringOption(const std::string& name, const std::string& def) const {
    std::string value = def;
    for (const auto& [n, v] : stringOptions)
        if (n == name) value = v;
    return value;
}

// ---- FakeTask ----

class FakeTask final : public IHttpTask {
public:
    // The manager keeps the task in tasks_ until its own destruction, so raw task pointers in jobs
    // and lists stay valid after Release. The proxy flag is fixed here, at creation.
    FakeTask(FakeHttpManager* owner, int id, bool directNoProxy) : owner_(owner) {
        rec_.id = id;
        rec_.directNoProxy = directNoProxy;
    }

    // Allowed after the start as well, unlike the other setters: Play reads the pointer afresh for
    // each report.
    void SetCallback(IHttpTaskCallback* callback) override {
        std::lock_guard<std::mutex> lock(owner_->mu_);
        if (CheckAlive()) {
            callback_ = callback;
            rec_.hasCallback = callback != nullptr;
        }
    }
    // The four start details differ only in what is recorded: StartW sets the wide flag, Send the
    // other one. A null URL is taken as empty.
    int Start(int kind, const char* url) override { return Begin(kind, url ? url : "", false, false); }
    int Send(int kind, const char* url) override { return Begin(kind, url ? url : "", false, true); }
    int StartW(int kind, const char16_t* url) override { return Begin(kind, Narrow(url), true, false); }

    // Only marks the task; nothing is freed. Its record stays readable through the manager, later
    // reports are dropped by Play, and a second Release is counted as misuse.
    void Release() override {
        std::lock_guard<std::mutex> lock(owner_->mu_);
        if (rec_.released) {
            owner_->misuse_++;
            return;
        }
        rec_.released = true;
        callback_ = nullptr;
    }

    // A null argument is refused before Configure, so it does not count as misuse.
    int AddHeader(const char* name, const char* value) override {
        if (!name || !value) return 0;
        return Configure([&] { rec_.headers.emplace_back(name, value); });
    }
    int AddHeaderW(const char* name, const char16_t* value) override {
        if (!name || !value) return 0;
        return Configure([&] { rec_.headers.emplace_back(name, Narrow(value)); });
    }
    int AddFormField(const char* name, const char* value) override {
        if (!name || !value) return 0;
        return Configure([&] { rec_.fields.emplace_back(name, value); });
    }
    int AddFormFieldW(const char16_t* name, const char16_t* value) override {
        if (!name || !value) return 0;
        return Configure([&] { rec_.fields.emplace_back(Narrow(name), Narrow(value)); });
    }
    int AddFormFileW(const char16_t* field, const void* bytes, uint32_t count, const char16_t* fileName,
                     const char16_t* contentType) override {
        // Null bytes are accepted only with a count of 0. The content is copied by count, so it
        // may contain zero bytes and the caller can free its buffer at once.
        if (!field || (!bytes && count)) return 0;
        return Configure([&] {
            rec_.files.push_back({Narrow(field), std::string(static_cast<const char*>(bytes), count),
                                  Narrow(fileName), Narrow(contentType)});
        });
    }
    int AddFormFile(const char* field, const void* bytes, uint32_t count, const char* fileName,
                    const char* contentType) override {
        if (!field || (!bytes && count)) return 0;
        return Configure([&] {
            rec_.files.push_back({field, std::string(static_cast<const char*>(bytes), count),
                                  fileName ? fileName : "", contentType ? contentType : ""});
        });
    }
    int SetStringOption(const char* name, const char* value) override {
        if (!name || !value) return 0;
        return Configure([&] { rec_.stringOptions.emplace_back(name, value); });
    }
    int SetIntOption(const char* name, int value) override {
        if (!name) return 0;
        return Configure([&] { rec_.intOptions.emplace_back(name, value); });
    }
    int Cancel() override {
        {
            std::lock_guard<std::mutex> lock(owner_->mu_);
            if (!CheckAlive() || !rec_.started || rec_.ended) return 0;
            // Taken off the waiting list so that a script queued later goes to another task.
            owner_->waiting_.erase(std::remove(owner_->waiting_.begin(), owner_->waiting_.end(), this),
                                   owner_->waiting_.end());
        }
        // Called after the inner block has released the mutex, because EndWithCancel locks it
        // again.
        owner_->EndWithCancel({this});
        return 1;
    }

    // On entry capacity is the buffer size with room for the terminator; on return it is the full
    // length without it. For the value "gzip" and a capacity of 3, the buffer gets "gz" and
    // capacity becomes 4. The call still returns 1, so a caller detects truncation by comparing
    // the two numbers. A null buffer just asks for the length.
    int GetHeaderA(const char* name, char* buffer, uint32_t* capacity, int index) override {
        std::string value;
        if (!FindHeader(name, index, &value)) return 0;
        if (capacity) {
            if (buffer && *capacity > 0) {
                size_t n = std::min<size_t>(value.size(), *capacity - 1);
                std::memcpy(buffer, value.data(), n);
                buffer[n] = 0;
            }
            *capacity = static_cast<uint32_t>(value.size());
        }
        return 1;
    }
    // Same contract as GetHeaderA, but lengths count UTF-16 units after conversion, so they can
    // differ from the byte length.
    int GetHeaderW(const char* name, char16_t* buffer, uint32_t* capacity, int index) override {
        std::string value;
        if (!FindHeader(name, index, &value)) return 0;
        WString wide = Utf8ToWide(value);
        if (capacity) {
            if (buffer && *capacity > 0) {
                size_t n = std::min<size_t>(wide.size(), *capacity - 1);
                std::memcpy(buffer, wide.data(), n * sizeof(char16_t));
                buffer[n] = 0;
            }
            *capacity = static_cast<uint32_t>(wide.size());
        }
        return 1;
    }
    // Needs no lock: the id is set in the constructor and not changed afterwards.
    int GetId() override { return rec_.id; }
    const HttpTaskResult* GetResult() override {
        std::lock_guard<std::mutex> lock(owner_->mu_);
        // Called only to count the misuse; a final result is still returned after Release.
        CheckAlive();
        return hasFinal_ ? &final_ : nullptr;
    }

    // ---- used by the manager, under its mutex unless said otherwise ----
    bool CheckAlive() {
        if (!rec_.released) return true;
        owner_->misuse_++;
        return false;
    }

    // Common path of the setters: they work only before the start, and a later call is counted as
    // misuse and changes nothing. It takes the mutex itself, so it must be called without it, as
    // must Begin and FindHeader.
    template <typename F>
    int Configure(F add) {
        std::lock_guard<std::mutex> lock(owner_->mu_);
        if (!CheckAlive()) return 0;
        if (rec_.started) {
            owner_->misuse_++;
            return 0;
        }
        add();
        return 1;
    }

    // Starts the task once; a second start is misuse. With inline delivery the callbacks run
    // inside this call, so the final report may arrive before the caller has the id.
    int Begin(int kind, std::string url, bool wide, bool viaSend) {
        std::unique_lock<std::mutex> lock(owner_->mu_);
        if (!CheckAlive()) return 0;
        if (rec_.started) {
            owner_->misuse_++;
            return 0;
        }
        // A kind out of range is refused before the task is marked started, so the caller can
        // still start it with a valid one.
        if (kind < 0 || kind > 2) return 0;
        rec_.started = true;
        rec_.kind = kind;
        // Must be stored before OnStarted, which matches script patterns against it.
        rec_.url = std::move(url);
        rec_.startedWide = wide;
        rec_.viaSend = viaSend;
        owner_->OnStarted(this);
        int id = rec_.id;
        owner_->RunInlineJobs(lock);
        return id;
    }

    // Searches the headers of the latest report only. The index counts matches of this name: with
    // two Set-Cookie headers, index 1 gives the second, whatever stands between them.
    bool FindHeader(const char* name, int index, std::string* out) {
        if (!name) return false;
        std::lock_guard<std::mutex> lock(owner_->mu_);
        if (!CheckAlive()) return false;
        int seen = 0;
        for (const auto& [n, v] : replyHeaders_)
            if (EqualsNoCase(n, name) && seen++ == index) {
                *out = v;
                return true;
            }
        return false;
    }

    FakeHttpManager* owner_;
    RecordedTask rec_;
    IHttpTaskCallback* callback_ = nullptr;
    std::vector<std::pair<std::string, std::string>> replyHeaders_;
    // Storage of the report being delivered, and of the final one.
    std::string body_, url_, text_, detail_;
    bool hasFinal_ = false;
    HttpTaskResult final_{};
    // Own copies behind final_, so that its pointers do not depend on the strings reused for each
    // report.
    std::string finalBody_, finalUrl_, finalText_, finalDetail_;
};

// ---- FakeHttpManager ----

FakeHttpManager::FakeHttpManager(FakeDelivery delivery) : delivery_(delivery) {
    // Query refuses names missing from this map, so these three have an answer from the beginning.
    queries_["network_connect"] = 1;
    queries_["speed_up"] = 0;
    queries_["speed_down"] = 0;
    if (delivery_ == FakeDelivery::kWorker) worker_ = std::thread([this] { WorkerLoop(); });
}

FakeHttpManager::~FakeHttpManager() {
    {
        // Set under the mutex so that the worker cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    // The worker uses the members, so it must end before they are destroyed. Jobs still queued are
    // dropped.
    if (worker_.joinable()) worker_.join();
}

// Adds a script and at once offers it to tasks that started earlier. An empty pattern fits any
// URL. A standing script can be used repeatedly, the others once.
void FakeHttpManager::Queue(std::string pattern, FakeScript script, bool standing) {
    std::unique_lock<std::mutex> lock(mu_);
    if (standing)
        standing_.push_back({std::move(pattern), std::move(script)});
    else
        queued_.push_back({std::move(pattern), std::move(script)});
    MatchWaiting();
    RunInlineJobs(lock);
}

void FakeHttpManager::QueueReply(FakeReply reply) {
    Queue({}, {std::move(reply)}, false);
}
void FakeHttpManager::QueueScript(FakeScript script) {
    Queue({}, std::move(script), false);
}
void FakeHttpManager::QueueReplyFor(std::string pattern, FakeReply reply) {
    Queue(std::move(pattern), {std::move(reply)}, false);
}
void FakeHttpManager::QueueScriptFor(std::string pattern, FakeScript script) {
    Queue(std::move(pattern), std::move(script), false);
}
void FakeHttpManager::AlwaysReplyFor(std::string pattern, FakeReply reply) {
    Queue(std::move(pattern), {std::move(reply)}, true);
}
void FakeHttpManager::AlwaysScriptFor(std::string pattern, FakeScript script) {
    Queue(std::move(pattern), std::move(script), true);
}

// Picks in three passes: queued scripts whose pattern fits, queued scripts without a pattern, then
// standing ones; within a pass the oldest wins. If a general reply is queued first and one for
// "/login" second, a login task takes the second and leaves the first. Queued scripts are moved
// out and removed, standing ones copied. The caller holds the mutex.
bool FakeHttpManager::TakeScript(FakeTask* task, FakeScript* out) {
    const std::string& url = task->rec_.url;
    for (auto it = queued_.begin(); it != queued_.end(); ++it)
        if (!it->pattern.empty() && Matches(it->pattern, url)) {
            *out = std::move(it->script);
            queued_.erase(it);
            return true;
        }
    for (auto it = queued_.begin(); it != queued_.end(); ++it)
        if (it->pattern.empty()) {
            *out = std::move(it->script);
            queued_.erase(it);
            return true;
        }
    for (const Pending& p : standing_)
        if (p.pattern.empty() || Matches(p.pattern, url)) {
            *out = p.script;
            return true;
        }
    return false;
}

void FakeHttpManager::Assign(FakeTask* task, FakeScript script) {
    jobs_.push_back({task, std::move(script)});
    cv_.notify_all();
}

void FakeHttpManager::OnStarted(FakeTask* task) {
    lastStarted_ = task;
    FakeScript script;
    if (TakeScript(task, &script))
        Assign(task, std::move(script));
    else
        waiting_.push_back(task);
    // Also needed when no script was found, as WaitForStarted waits for the start itself.
    cv_.notify_all();
}

// Goes through the list in start order, so the longest waiting task gets the first fitting script.
// Released tasks are skipped so they use none up.
void FakeHttpManager::MatchWaiting() {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        FakeScript script;
        if (!(*it)->rec_.released && TakeScript(*it, &script)) {
            Assign(*it, std::move(script));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
}

// The job is removed before the mutex is dropped, because a callback may start another task and
// enter this loop again; the nested call then sees only the remaining jobs.
void FakeHttpManager::RunInlineJobs(std::unique_lock<std::mutex>& lock) {
    if (delivery_ != FakeDelivery::kInline) return;
    while (!jobs_.empty()) {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        Play(job.task, job.script);
        lock.lock();
    }
}

// Delivers the script one report at a time and must be entered without the mutex. It can run
// nested when a callback cancels its own task. An empty script reports nothing and leaves the task
// unfinished.
void FakeHttpManager::Play(FakeTask* task, const FakeScript& script) {
    for (size_t i = 0; i < script.size(); ++i) {
        const FakeReply& reply = script[i];
        HttpTaskResult r{};
        IHttpTaskCallback* callback = nullptr;
        {
            std::lock_guard<std::mutex> lock(mu_);
            RecordedTask& rec = task->rec_;
            // Checked before each report, since the task may have been released or ended during
            // the previous callback or while the job was queued.
            if (rec.released || rec.ended) return;
            bool final = reply.kind == kHttpResultCompleted || reply.kind == kHttpResultFailed ||
                         i + 1 == script.size();
            // A scripted cancel error marks the record as well, not only one caused by Cancel.
            if (reply.netError == kNetErrCancelled) rec.cancelled = true;
            if (final) rec.ended = true;
            // Counts across all scripts of the task, so a cancel after two attempts is reported as
            // attempt 3 with 2 retries.
            rec.reports++;
            std::vector<std::string> urls = rec.Urls();
            task->replyHeaders_ = reply.headers;
            task->body_ = reply.body;
            // Walks through the main and retry URLs and starts over: with two retry URLs, report 3
            // has index 2, the second retry URL, and report 4 has index 0, the main one.
            task->url_ = urls[static_cast<size_t>(rec.reports - 1) % urls.size()];
            task->text_ = reply.errorText;
            task->detail_ = reply.errorDetail;
            r.size = sizeof(HttpTaskResult);
            // A script of two attempts, the last with status 503, thus gives one attempt report
            // and then a failure that keeps status 503.
            r.kind = final && reply.kind == kHttpResultAttempt ? kHttpResultFailed : reply.kind;
            r.httpStatus = reply.httpStatus;
            r.netError = reply.netError;
            // Points into the task's own storage, which the next report overwrites, so a callback
            // that needs the data later has to copy it.
            r.data = reinterpret_cast<const uint8_t*>(task->body_.c_str());
            r.dataLength = task->body_.size();
            r.errorText = task->text_.c_str();
            r.errorDetail = task->detail_.c_str();
            r.durationMs = reply.durationMs;
            // The result holds a fixed array, so a longer address is cut and still terminated.
            std::snprintf(r.serverAddr, sizeof(r.serverAddr), "%s", reply.serverAddr.c_str());
            r.url = task->url_.c_str();
            r.noResend = reply.noResend;
            r.attempt = rec.reports;
            r.retries = rec.reports - 1;
            r.taskId = rec.id;
            // A negative length in the reply means the size of its body.
            r.contentLength =
                reply.contentLength >= 0 ? reply.contentLength : static_cast<int64_t>(reply.body.size());
            // Done before the callback, so GetResult already works inside the final report. The
            // copied result still points at the per-report strings, hence the four pointers are
            // redirected.
            if (final && !task->hasFinal_) {
                task->finalBody_ = task->body_;
                task->finalUrl_ = task->url_;
                task->finalText_ = task->text_;
                task->finalDetail_ = task->detail_;
                task->final_ = r;
                task->final_.data = reinterpret_cast<const uint8_t*>(task->finalBody_.c_str());
                task->final_.url = task->finalUrl_.c_str();
                task->final_.errorText = task->finalText_.c_str();
                task->final_.errorDetail = task->finalDetail_.c_str();
                task->hasFinal_ = true;
            }
            callback = task->callback_;
        }
        // Runs without the mutex, because the callback may use methods of the task or manager that
        // lock it.
        if (callback) callback->OnTaskComplete(task, &r);
        std::lock_guard<std::mutex> lock(mu_);
        // A callback that cancelled the task has ended it through a nested Play, so the rest of
        // the script is dropped.
        if (task->rec_.ended) break;
    }
}

void FakeHttpManager::WorkerLoop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        // Stopping takes precedence over jobs still in the queue.
        if (stop_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Raised before the mutex is dropped; otherwise WaitIdle would see an empty queue and
        // report idle while the callback still runs.
        playing_++;
        lock.unlock();
        Play(job.task, job.script);
        lock.lock();
        playing_--;
        cv_.notify_all();
    }
}

// Plays queued jobs on the calling thread, including those added by callbacks meanwhile, and
// returns the number of jobs, not of reports. With a worker it does nothing, as the worker owns
// the queue.
size_t FakeHttpManager::DeliverPending() {
    size_t played = 0;
    std::unique_lock<std::mutex> lock(mu_);
    if (delivery_ == FakeDelivery::kWorker) return 0;
    while (!jobs_.empty()) {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        Play(job.task, job.script);
        ++played;
        lock.lock();
    }
    return played;
}

// Plays the script on the calling thread in each delivery mode, past the queue and the patterns.
// Returns false if the task is unknown, not started, ended or released.
bool FakeHttpManager::CompleteTask(int taskId, FakeScript script) {
    FakeTask* task = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& t : tasks_)
            if (t->rec_.id == taskId) task = t.get();
        if (!task || !task->rec_.started || task->rec_.ended || task->rec_.released) return false;
        waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), task), waiting_.end());
    }
    Play(task, script);
    return true;
}

// Idle means no queued or running job; tasks still waiting for a script do not count. Returns
// false on timeout.
bool FakeHttpManager::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return jobs_.empty() && playing_ == 0; });
}

size_t FakeHttpManager::WaitingCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (FakeTask* t : waiting_)
        if (!t->rec_.released && !t->rec_.ended) ++n;
    return n;
}

// Returns copies, so the caller can examine them without the mutex while tasks go on.
std::vector<RecordedTask> FakeHttpManager::Tasks() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<RecordedTask> out;
    for (const auto& t : tasks_) out.push_back(t->rec_);
    return out;
}

// The index follows creation order, while LastTask goes by start order. Out of range gives a
// default record.
RecordedTask FakeHttpManager::Task(size_t index) const {
    std::lock_guard<std::mutex> lock(mu_);
    return index < tasks_.size() ? tasks_[index]->rec_ : RecordedTask{};
}

RecordedTask FakeHttpManager::LastTask() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lastStarted_ ? lastStarted_->rec_ : RecordedTask{};
}

size_t FakeHttpManager::StartedCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const auto& t : tasks_)
        if (t->rec_.started) ++n;
    return n;
}

// The count is a total since the manager was built, ended and released tasks included, so waiting
// for one more start needs the earlier number plus one.
bool FakeHttpManager::WaitForStarted(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (const auto& t : tasks_)
            if (t->rec_.started) ++n;
        return n >= count;
    });
}

std::vector<std::pair<std::string, int>> FakeHttpManager::Settings() const {
    std::lock_guard<std::mutex> lock(mu_);
    return settings_;
}

// Set keeps its whole history, so the latest entry of a name is the one in force.
int FakeHttpManager::SettingValue(const std::string& name, int def) const {
    std::lock_guard<std::mutex> lock(mu_);
    int value = def;
    for (const auto& [n, v] : settings_)
        if (n == name) value = v;
    return value;
}

int FakeHttpManager::MisuseCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return misuse_;
}

void FakeHttpManager::SetQueryValue(const std::string& name, int value) {
    std::lock_guard<std::mutex> lock(mu_);
    queries_[name] = value;
}

void FakeHttpManager::SetCreateTaskFails(bool fails) {
    std::lock_guard<std::mutex> lock(mu_);
    createFails_ = fails;
}

// The manager owns the returned task; the caller hands it back with Release and must not delete
// it.
IHttpTask* FakeHttpManager::CreateTask() {
    std::lock_guard<std::mutex> lock(mu_);
    if (createFails_) return nullptr;
    tasks_.push_back(std::make_unique<FakeTask>(this, nextId_++, directNoProxy_));
    cv_.notify_all();
    return tasks_.back().get();
}

// Counts tasks in progress: started, neither ended nor released, with or without a script.
int FakeHttpManager::GetTaskCount() {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& t : tasks_)
        if (t->rec_.started && !t->rec_.ended && !t->rec_.released) ++n;
    return n;
}

// Returns 1 for known names and 0 for others, but records every named call first. A cancel or
// delete name with value 0 is accepted and ends nothing.
int FakeHttpManager::Set(const char* name, int value) {
    if (!name) return 0;
    std::string n = name;
    std::vector<FakeTask*> ending;
    {
        std::lock_guard<std::mutex> lock(mu_);
        settings_.emplace_back(n, value);
        if (n == "direct_noproxy") {
            // Affects only tasks created from now on, since each copies the flag in its
            // constructor.
            directNoProxy_ = value != 0;
            return 1;
        }
        if (n == "speed_limit_up" || n == "speed_limit_down") return 1;
        if (n != "cancel_all_task" && n != "delete_all_task") return 0;
        if (value == 0) return 1;
        for (const auto& t : tasks_)
            if (t->rec_.started && !t->rec_.ended && !t->rec_.released) ending.push_back(t.get());
        // Tasks cancelled before their script ran never see it.
        waiting_.clear();
        jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                                   [&](const Job& j) {
                                       return std::find(ending.begin(), ending.end(), j.task) != ending.end();
                                   }),
                    jobs_.end());
    }
    // The tasks were collected under the mutex, but their callbacks must run without it.
    EndWithCancel(ending);
    return 1;
}

// Reports a cancel error as the final result of each task. Must be called without the mutex. On
// the worker thread itself, inside a callback, it plays directly: waiting there would block for
// good, as playing_ cannot drop until the callback returns.
void FakeHttpManager::EndWithCancel(const std::vector<FakeTask*>& tasks) {
    const FakeScript cancel{FakeReply::Failed(kNetErrCancelled).NoResend()};
    if (delivery_ == FakeDelivery::kWorker && std::this_thread::get_id() != worker_.get_id()) {
        // Reports of a task never overlap: the worker delivers these too, and we wait.
        std::unique_lock<std::mutex> lock(mu_);
        // Pushing to the front in reverse keeps the order: for tasks 1 and 2, first 2 goes in,
        // then 1 ahead of it. The cancels come before queued scripts, which Play then skips
        // because the task has ended.
        for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) jobs_.push_front({*it, cancel});
        cv_.notify_all();
        // Waits for the whole queue to empty, other tasks' jobs included; stop_ lets the caller go
        // when the worker quits.
        cv_.wait(lock, [this] { return stop_ || (jobs_.empty() && playing_ == 0); });
        return;
    }
    for (FakeTask* t : tasks) Play(t, cancel);
}

// A later value replaces the earlier one. The text is only kept for TextSetting and changes no
// delivery.
int FakeHttpManager::SetText(const char* name, const char* value) {
    if (!name || !value) return 0;
    std::lock_guard<std::mutex> lock(mu_);
    texts_[name] = value;
    return 1;
}

std::string FakeHttpManager::TextSetting(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = texts_.find(name);
    return it == texts_.end() ? std::string() : it->second;
}

// For an unknown name it returns 0 and leaves the caller's value as it was; SetQueryValue can add
// names.
int FakeHttpManager::Query(const char* name, int* value) {
    if (!name || !value) return 0;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = queries_.find(name);
    if (it == queries_.end()) return 0;
    *value = it->second;
    return 1;
}

}  // namespace vesk::fake
