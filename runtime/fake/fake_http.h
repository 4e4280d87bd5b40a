// A scriptable in-process stand-in for the network library's manager and tasks, for unit
// tests of the code that sends its requests through IHttpManager/IHttpTask. It records
// every task (URL, headers, form fields, file parts, options) and plays queued replies to
// them: one report or a script of several (attempt reports of kind 1, then the final one).
//
//   vesk::fake::FakeHttpManager http;                       // manual delivery
//   http.QueueReplyFor("method=User.login", FakeReply::Ok("<root>...</root>"));
//   http.QueueScript({FakeReply::Attempt(kNetErrCannotConnect), FakeReply::Ok("x")});
//   ... code under test creates and sends tasks through &http ...
//   http.DeliverPending();                                  // reports run on this thread
//   EXPECT_EQ(http.LastTask().Header("Host"), "api.example");
//   EXPECT_EQ(http.LastTask().RetryUrls().size(), 2u);
#pragma once

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/VeskNetUL/http_interface.h"

namespace vesk::fake {

// One report played to a task.
struct FakeReply {
    int kind = kHttpResultCompleted;  // 1 attempt (the library tries again), 2 completed, 3 failed
    int httpStatus = 200;
    int netError = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // reply headers of this report
    std::string serverAddr = "127.0.0.1";
    uint32_t durationMs = 1;
    int noResend = 0;
    std::string errorText, errorDetail;
    int64_t contentLength = -1;  // -1: the body's length

    // Completed with a status and a body.
    static FakeReply Ok(std::string body, int status = 200);
    static FakeReply Http(int status, std::string body = {});
    // Failed for good with a network error (kind 3, status 0).
    static FakeReply Failed(int netError);
    // One failed attempt (kind 1) with a network error or, with netError 0, an HTTP status.
    static FakeReply Attempt(int netError, int status = 0);
    FakeReply& Header(std::string name, std::string value);
    FakeReply& From(std::string address);
    FakeReply& Kind(int k);
    FakeReply& NoResend();
};

// The reports one task receives, in order. The fake numbers them: attempt i + 1, retries i,
// and the URL of attempt i (the task's URL, then its "retry_url" options, round and round).
using FakeScript = std::vector<FakeReply>;

struct FakeFilePart {
    std::string field, bytes, fileName, contentType;
};

// What a task was given. Texts are UTF-8 (wide values converted).
struct RecordedTask {
    int id = 0;
    int kind = -1;  // -1 while not started
    std::string url;
    bool started = false, startedWide = false, viaSend = false;
    bool released = false, cancelled = false, ended = false;
    bool directNoProxy = false;  // "direct_noproxy" was on when the task was created
    bool hasCallback = false;
    int reports = 0;  // reports delivered so far
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<FakeFilePart> files;
    std::vector<std::pair<std::string, std::string>> stringOptions;
    std::vector<std::pair<std::string, int>> intOptions;

    // Last value of a header (name without regard to case); "" when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // Value of the first form field of that name; "" when absent.
    std::string Field(const std::string& name) const;
    const FakeFilePart* File(const std::string& field) const;
    // Every "retry_url" in the order given.
    std::vector<std::string> RetryUrls() const;
    // The URL, then the retry URLs: the order the attempts go through.
    std::vector<std::string> Urls() const;
    // Last value set for an option, or def when never set.
    int IntOption(const std::string& name, int def = INT_MIN) const;
    std::string StringOption(const std::string& name, const std::string& def = {}) const;
};

enum class FakeDelivery {
    kManual,  // reports run when the test calls DeliverPending or CompleteTask
    kInline,  // reports run at once on the thread that starts the task or queues its reply
    kWorker,  // reports run on the fake's own thread, as the library does
};

class FakeTask;

class FakeHttpManager final : public IHttpManager {
public:
    explicit FakeHttpManager(FakeDelivery delivery = FakeDelivery::kManual);
    ~FakeHttpManager();
    FakeHttpManager(const FakeHttpManager&) = delete;
    FakeHttpManager& operator=(const FakeHttpManager&) = delete;

    // ---- scripting ----
    // A started task takes, in this order: the first queued script whose pattern matches its
    // URL; else the first script queued without a pattern; else a standing script whose
    // pattern matches; else it waits for one. A pattern holding '*' or '?' is a glob over the
    // whole URL, any other pattern matches as a part of the URL.
    void QueueReply(FakeReply reply);
    void QueueScript(FakeScript script);
    void QueueReplyFor(std::string pattern, FakeReply reply);
    void QueueScriptFor(std::string pattern, FakeScript script);
    // Answers every matching task (never used up).
    void AlwaysReplyFor(std::string pattern, FakeReply reply);
    void AlwaysScriptFor(std::string pattern, FakeScript script);

    // ---- delivery ----
    // Manual delivery: plays the scripts of every task that has one, on this thread, in the
    // order the tasks started; returns how many tasks were played to.
    size_t DeliverPending();
    // Plays a script to one started task now, on this thread, whatever the mode.
    bool CompleteTask(int taskId, FakeScript script);
    // Worker delivery: waits until no task that has a script is left to play.
    bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Started tasks still without a script.
    size_t WaitingCount() const;

    // ---- inspection ----
    std::vector<RecordedTask> Tasks() const;  // every task created, in creation order
    RecordedTask Task(size_t index) const;
    RecordedTask LastTask() const;  // the last task started
    size_t StartedCount() const;
    bool WaitForStarted(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every Set call, in order.
    std::vector<std::pair<std::string, int>> Settings() const;
    int SettingValue(const std::string& name, int def = INT_MIN) const;
    // Last text given to SetText under that name ("" when never given).
    std::string TextSetting(const std::string& name) const;
    // Calls the real library would refuse or that show a fault: configuration after the
    // start, a second start, any call on a released task, a second release.
    int MisuseCount() const;

    // Query answers; "network_connect" is 1 and "speed_up"/"speed_down" 0 unless set here.
    void SetQueryValue(const std::string& name, int value);
    // CreateTask gives null while set.
    void SetCreateTaskFails(bool fails);

    // ---- IHttpManager ----
    IHttpTask* CreateTask() override;
    int GetTaskCount() override;
    // "cancel_all_task"/"delete_all_task" 1 end every started task that has not ended with
    // kind 3 and network error 50001 (delivered before the call returns); every call is
    // recorded, "direct_noproxy" applies to tasks created while it is on.
    int Set(const char* name, int value) override;
    int SetText(const char* name, const char* value) override;
    int Query(const char* name, int* value) override;

private:
    friend class FakeTask;
    struct Pending {
        std::string pattern;
        FakeScript script;
    };
    struct Job {
        FakeTask* task;
        FakeScript script;
    };

    void OnStarted(FakeTask* task);                    // with mu_ held
    bool TakeScript(FakeTask* task, FakeScript* out);  // with mu_ held
    void Assign(FakeTask* task, FakeScript script);    // with mu_ held
    void MatchWaiting();                               // with mu_ held
    void RunInlineJobs(std::unique_lock<std::mutex>& lock);
    void Play(FakeTask* task, const FakeScript& script);      // without mu_
    void EndWithCancel(const std::vector<FakeTask*>& tasks);  // without mu_
    void Queue(std::string pattern, FakeScript script, bool standing);
    void WorkerLoop();

    const FakeDelivery delivery_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<FakeTask>> tasks_;
    std::vector<FakeTask*> waiting_;  // started, no script yet
    std::deque<Job> jobs_;            // started, script assigned, not yet played
    std::deque<Pending> queued_;      // used once
    std::vector<Pending> standing_;   // never used up
    std::vector<std::pair<std::string, int>> settings_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, int> queries_;
    bool createFails_ = false;
    bool directNoProxy_ = false;
    int nextId_ = 1;
    int misuse_ = 0;
    int playing_ = 0;  // jobs being played by the worker
    bool stop_ = false;
    FakeTask* lastStarted_ = nullptr;
    std::thread worker_;
};

}  // namespace vesk::fake
