// Statistics upload against the local cloud service: the real network library posts the
// record to the service's "/pstat/plog.php", which decodes and stores it; the sender itself
// ignores the answer, so a recording layer between it and the library shows what the
// service said.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "service/tests/service_process.h"
#include "foundation/config/sync_config.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"
#include "protocol/stats/cstat.h"

// Runs the statistics sender against a live service process and checks the answer the sender
// itself drops. CStat works through a RecordingManager, whose tasks forward to the library's own
// tasks and copy the final result into a shared Outcome before passing it on. The test waits on
// that Outcome's condition variable, first for the sender's upload and then for a malformed upload
// it builds by hand. The service has to be running before its port is read, and the library stays
// loaded until both uploads are finished with.
extern char** environ;

namespace {

// Written by the completion callback and read by the waiting test under mu. The wait tests done
// rather than relying on the signal, so a report that arrives before the wait begins is not lost.
struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int kind = 0, status = 0, netError = 0;
    std::string body;
};

// Passes every call to the library's task and notes its final report.
class RecordingTask final : public IHttpTask, public IHttpTaskCallback {
public:
    RecordingTask(IHttpTask* real, Outcome* outcome) : real_(real), outcome_(outcome) {}
    // The library has to report here first, so the sender's callback is kept aside and this object
    // is registered in its place. OnTaskComplete calls inner_ unconditionally, so a callback must
    // be set before the task starts.
    void SetCallback(IHttpTaskCallback* callback) override {
        inner_ = callback;
        real_->SetCallback(this);
    }
    int Start(int kind, const char* url) override { return real_->Start(kind, url); }
    int Send(int kind, const char* url) override { return real_->Send(kind, url); }
    // The wrapper comes from new in CreateTask and ends together with the real task, so nothing
    // may use it after this call.
    void Release() override {
        real_->Release();
        delete this;
    }
    int AddHeader(const char* n, const char* v) override { return real_->AddHeader(n, v); }
    int AddHeaderW(const char* n, const char16_t* v) override { return real_->AddHeaderW(n, v); }
    int AddFormField(const char* n, const char* v) override { return real_->AddFormField(n, v); }
    int AddFormFieldW(const char16_t* n, const char16_t* v) override { return real_->AddFormFieldW(n, v); }
    int AddFormFileW(const char16_t* f, const void* b, uint32_t c, const char16_t* n,
                     const char16_t* t) override {
        return real_->AddFormFileW(f, b, c, n, t);
    }
    int AddFormFile(const char* f, const void* b, uint32_t c, const char* n, const char* t) override {
        return real_->AddFormFile(f, b, c, n, t);
    }
    int StartW(int kind, const char16_t* url) override { return real_->StartW(kind, url); }
    int SetStringOption(const char* n, const char* v) override { return real_->SetStringOption(n, v); }
    int SetIntOption(const char* n, int v) override { return real_->SetIntOption(n, v); }
    int Cancel() override { return real_->Cancel(); }
    int GetHeaderW(const char* n, char16_t* b, uint32_t* c, int i) override {
        return real_->GetHeaderW(n, b, c, i);
    }
    int GetHeaderA(const char* n, char* b, uint32_t* c, int i) override {
        return real_->GetHeaderA(n, b, c, i);
    }
    int GetId() override { return real_->GetId(); }
    const HttpTaskResult* GetResult() override { return real_->GetResult(); }

    // Only the two final kinds are recorded; other reports just pass through. The sender is handed
    // this wrapper, not the library's task, so that its Release also frees the wrapper.
    void OnTaskComplete(IHttpTask*, const HttpTaskResult* r) override {
        if (r->kind == kHttpResultCompleted || r->kind == kHttpResultFailed) {
            // The lock ends with this block, before the sender is called, so the sender's handling
            // never runs with mu held.
            std::lock_guard<std::mutex> lock(outcome_->mu);
            outcome_->kind = r->kind;
            outcome_->status = r->httpStatus;
            outcome_->netError = r->netError;
            outcome_->body.assign(reinterpret_cast<const char*>(r->data), static_cast<size_t>(r->dataLength));
            outcome_->done = true;
            outcome_->cv.notify_all();
        }
        // The sender may release this task (and so this object) from inside the call.
        inner_->OnTaskComplete(this, r);
    }

private:
    IHttpTask* real_;
    Outcome* outcome_;
    IHttpTaskCallback* inner_ = nullptr;
};

class RecordingManager final : public IHttpManager {
public:
    RecordingManager(IHttpManager* real, Outcome* outcome) : real_(real), outcome_(outcome) {}
    IHttpTask* CreateTask() override {
        IHttpTask* t = real_->CreateTask();
        // A failed creation stays null, so the sender sees it just as it would from the library.
        return t ? new RecordingTask(t, outcome_) : nullptr;
    }
    int GetTaskCount() override { return real_->GetTaskCount(); }
    int Set(const char* n, int v) override { return real_->Set(n, v); }
    int SetText(const char* n, const char* v) override { return real_->SetText(n, v); }
    int Query(const char* n, int* v) override { return real_->Query(n, v); }

private:
    IHttpManager* real_;
    Outcome* outcome_;
};

// "vesk-service serve" on port 0 in a data folder; the plain HTTP port from its ready line.
using Service = vesk_test_service::ServiceProcess;

Json::Value Record() {
    Json::Value header(Json::objectValue);
    header["n"] = "Vesk\xe4\xba\x91\xe7\x9b\x98";
    header["os"] = "windows";
    header["k"] = "00112233445566778899aabbccddeeff";
    Json::Value seg(Json::objectValue);
    seg["host1"] = "127.0.0.1";
    seg["speed1"] = 120;
    Json::Value event(Json::objectValue);
    event["key"] = "tsspeed";
    event["acc"] = 1;
    event["seg"] = seg;
    Json::Value record(Json::objectValue);
    record["header"] = header;
    // Appending to a member that does not exist yet turns it into an array, so "event" is a list
    // of one.
    record["event"].append(event);
    return record;
}

TEST(StatServiceTest, ServiceDecodesAndStoresTheUpload) {
    ScratchFolder scratch;
    const char* bin = std::getenv("VESK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    std::filesystem::create_directories(scratch.Native("service"));
    Service service;
    ASSERT_TRUE(service.Start(std::string(bin) + "/vesk-service", scratch.Native("service")));

    GetSyncConfig().LoadSyncIni("tvr_box");
    // The configuration outlives this test, so the last line sets the flag back to 0.
    GetSyncConfig().joinPlan = 1;
    CHttpDll library;
    ASSERT_TRUE(library.Load(Utf8ToWide(std::string(bin) + "/VeskNetUL.dll")));
    Outcome outcome;
    RecordingManager recording(library.GetManager(), &outcome);
    {
        CStat stat;
        stat.Binding().Attach(&recording);
        stat.SetHost("127.0.0.1:" + std::to_string(service.httpPort));
        ASSERT_EQ(1, stat.Send(Record(), 1));
        // Declared after stat, so the mutex is released before stat is destroyed at the end of the
        // block.
        std::unique_lock<std::mutex> lock(outcome.mu);
        ASSERT_TRUE(outcome.cv.wait_for(lock, std::chrono::seconds(30), [&] { return outcome.done; }));
        EXPECT_EQ(kHttpResultCompleted, outcome.kind) << outcome.netError;
        EXPECT_EQ(200, outcome.status) << outcome.body;
        EXPECT_EQ("ok\n", outcome.body);
    }
    // The same endpoint refuses a content that is not Base64 of a gzip stream.
    outcome.done = false;
    // Made through the recording manager so that this answer lands in the same Outcome, whose done
    // flag was cleared to keep the first result from ending the second wait.
    IHttpTask* raw = recording.CreateTask();
    ASSERT_NE(raw, nullptr);
    // The wrapper needs some callback to forward to; the result itself is read from the Outcome.
    struct Ignore final : IHttpTaskCallback {
        void OnTaskComplete(IHttpTask*, const HttpTaskResult*) override {}
    } ignore;
    raw->SetCallback(&ignore);
    raw->SetIntOption("retry", 0);
    raw->AddFormField("p", "qorvx");
    // The text is well-formed Base64, so the fault lies only in the stream inside it.
    raw->AddFormField("content", "eJzLSM3JyQcABiwCFQ==");  // zlib, not gzip
    const std::string url = "http://127.0.0.1:" + std::to_string(service.httpPort) + "/pstat/plog.php";
    ASSERT_NE(0, raw->Start(kHttpKindForm, url.c_str()));
    {
        std::unique_lock<std::mutex> lock(outcome.mu);
        ASSERT_TRUE(outcome.cv.wait_for(lock, std::chrono::seconds(60), [&] { return outcome.done; }));
        // Only the status is checked; whether the library reports a 400 as completed or failed is
        // left open.
        EXPECT_EQ(400, outcome.status) << outcome.body;
    }
    // The real task runs library code, so it must be released before the library is unloaded.
    raw->Release();
    library.Unload();
    GetSyncConfig().joinPlan = 0;
}

}  // namespace
