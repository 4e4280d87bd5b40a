// The speed probe: one plain HTTP download whose byte count and duration give a speed in
// bytes per millisecond, and the pair of probes the API endpoint choice runs side by side
// on a binding of its own.
#pragma once

#include <cstdint>
#include <mutex>

#include "foundation/dll/http_dll.h"
#include "platform/base/types.h"
#include "runtime/VeskNetUL/http_interface.h"

class CDirectSpeedTest : public IHttpTaskCallback {
public:
    // binding: the owner's network binding (it outlives the probe's task).
    explicit CDirectSpeedTest(CHttpDll* binding = nullptr);
    virtual ~CDirectSpeedTest();
    CDirectSpeedTest(const CDirectSpeedTest&) = delete;
    CDirectSpeedTest& operator=(const CDirectSpeedTest&) = delete;

    // Reports of the task, on the library's thread.
    void OnTaskComplete(IHttpTask* task, const HttpTaskResult* result) override;
    // Creates and starts the download of the URL with the host as its "Host" header;
    // the start result, 0 without a task.
    virtual int Start();
    // Ends the measurement once: the figures come from the task's final result when there
    // is one, and a download still running is abandoned (its task released).
    void Finish();

    void SetBinding(CHttpDll* binding) { binding_ = binding; }
    void SetTarget(const WString& host, const WString& url);

    uint32_t Speed() const;
    int32_t Bytes() const;
    uint32_t DurationMs() const;
    bool Finished() const;

private:
    // Figures from a body length, at the current tick; with mu_ held.
    void Measure(uint64_t bodyLength);

    CHttpDll* binding_ = nullptr;
    WString host_;
    WString url_;
    uint32_t speed_ = 0;
    int32_t bytes_ = 0;
    DWORD startTick_ = 0;
    DWORD endTick_ = 0;
    uint32_t durationMs_ = 0;
    int32_t finished_ = 0;
    IHttpTask* task_ = nullptr;
    mutable std::mutex mu_;
};

class SpeedProbePair {
public:
    SpeedProbePair();
    ~SpeedProbePair();
    SpeedProbePair(const SpeedProbePair&) = delete;
    SpeedProbePair& operator=(const SpeedProbePair&) = delete;

    // Binds the pair's own network library once; nonzero when bound.
    int Bind(const WString& modulePath);
    // Both probes get host as their "Host" header (a probe whose host is empty uses its
    // URL's host) and their own URL, and both start at once.
    void Run(const WString& host, const WString& url1, const WString& url2);
    // Finishes both probes; no report reaches them afterwards.
    void FinishBoth();
    // Finishes both probes, then lets the binding go.
    void Unbind();

    // The pair's binding (tests attach a fake manager to it).
    CHttpDll& Binding() { return binding_; }
    const CDirectSpeedTest& First() const { return first_; }
    const CDirectSpeedTest& Second() const { return second_; }
    const WString& FirstHost() const { return host1_; }
    const WString& SecondHost() const { return host2_; }
    bool BothFinished() const { return first_.Finished() && second_.Finished(); }

private:
    CHttpDll binding_;
    CDirectSpeedTest first_;
    CDirectSpeedTest second_;
    WString host1_;
    WString host2_;
};

// The text between "://" and the next '/' (or the end); empty without "://".
WString UrlHostPart(WStringView url);
