#include "protocol/nettest/direct_speed_test.h"

#include "foundation/config/sync_config.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

// Shorter downloads count as this long, so that tiny replies do not give huge speeds.
constexpr uint32_t kShortestMs = 555;
constexpr uint32_t kShortCountsAsMs = 1000;

}  // namespace

WString UrlHostPart(WStringView url) {
    const size_t scheme = url.find(u"://");
    if (scheme == WStringView::npos) return {};
    const size_t from = scheme + 3;
    const size_t slash = url.find(u'/', from);
    return WString(url.substr(from, slash == WStringView::npos ? WStringView::npos : slash - from));
}

CDirectSpeedTest::CDirectSpeedTest(CHttpDll* binding) : binding_(binding) {}

CDirectSpeedTest::~CDirectSpeedTest() {
    IHttpTask* task = nullptr;
    {
        std::lock_guard<std::mutex> hold(mu_);
        task = task_;
        task_ = nullptr;
    }
    if (task) task->Release();
}

void CDirectSpeedTest::SetTarget(const WString& host, const WString& url) {
    std::lock_guard<std::mutex> hold(mu_);
    host_ = host;
    url_ = url;
}

uint32_t CDirectSpeedTest::Speed() const {
    std::lock_guard<std::mutex> hold(mu_);
    return speed_;
}

int32_t CDirectSpeedTest::Bytes() const {
    std::lock_guard<std::mutex> hold(mu_);
    return bytes_;
}

uint32_t CDirectSpeedTest::DurationMs() const {
    std::lock_guard<std::mutex> hold(mu_);
    return durationMs_;
}

bool CDirectSpeedTest::Finished() const {
    std::lock_guard<std::mutex> hold(mu_);
    return finished_ != 0;
}

void CDirectSpeedTest::Measure(uint64_t bodyLength) {
    bytes_ = bodyLength > 0x7fffffffULL ? 0x7fffffff : static_cast<int32_t>(bodyLength);
    endTick_ = GetTickCount();
    durationMs_ = endTick_ - startTick_;
    if (durationMs_ < kShortestMs) durationMs_ = kShortCountsAsMs;
    speed_ = static_cast<uint32_t>(bytes_) / durationMs_;
}

int CDirectSpeedTest::Start() {
    if (!binding_) return 0;
    IHttpTask* task = binding_->CreateTask();
    if (!task) return 0;
    WString host, url;
    {
        std::lock_guard<std::mutex> hold(mu_);
        host = host_;
        url = url_;
    }
    const CSyncConfig& cfg = GetSyncConfig();
    const std::string devType = cfg.DeviceType().empty() ? std::string("tvr_box") : cfg.DeviceType();
    task->SetCallback(this);
    task->AddHeader("User-Agent", FormatA("%s/%s", devType, cfg.ProgramVersion()).c_str());
    task->SetIntOption("timeout", 300);
    task->SetIntOption("retry", 0);
    task->SetIntOption("ungzip", 0);
    task->AddHeaderW("Host", host.c_str());
    {
        std::lock_guard<std::mutex> hold(mu_);
        startTick_ = GetTickCount();
        task_ = task;
    }
    // Reports may arrive before StartW returns.
    const int started = task->StartW(kHttpKindGet, url.c_str());
    if (!started) {
        IHttpTask* left = nullptr;
        {
            std::lock_guard<std::mutex> hold(mu_);
            if (task_ == task) {
                left = task_;
                task_ = nullptr;
            }
        }
        if (left) left->Release();
    }
    return started;
}

void CDirectSpeedTest::OnTaskComplete(IHttpTask* task, const HttpTaskResult* result) {
    if (!result) return;
    IHttpTask* release = nullptr;
    {
        std::lock_guard<std::mutex> hold(mu_);
        // Only a 200 answer is a download of the test file; an error page measures nothing.
        if (!finished_) Measure(result->httpStatus == 200 ? result->dataLength : 0);
        if (result->kind == kHttpResultCompleted || result->kind == kHttpResultFailed) {
            if (!finished_) {
                finished_ = 1;
                if (result->kind == kHttpResultFailed) {
                    bytes_ = 0;
                    speed_ = 0;
                }
            }
            if (task_ == task) {
                release = task_;
                task_ = nullptr;
            }
        }
    }
    // From inside the task's own report Release returns at once.
    if (release) release->Release();
}

void CDirectSpeedTest::Finish() {
    IHttpTask* task = nullptr;
    {
        std::lock_guard<std::mutex> hold(mu_);
        if (finished_) return;
        // Taken out so that a report arriving now leaves the release to this call.
        task = task_;
        task_ = nullptr;
    }
    // The final result stays valid until Release; the library's calls are made without
    // this probe's lock held.
    const HttpTaskResult* result = task ? task->GetResult() : nullptr;
    const bool completed = result && result->kind == kHttpResultCompleted && result->httpStatus == 200;
    const uint64_t length = completed ? result->dataLength : 0;
    {
        std::lock_guard<std::mutex> hold(mu_);
        if (!finished_) {
            finished_ = 1;
            // Failed, or still downloading at the deadline: what arrived so far is not
            // known, so it counts as nothing received.
            Measure(length);
        }
    }
    // Release waits for a report in progress; after it no report reaches this probe.
    if (task) task->Release();
}

SpeedProbePair::SpeedProbePair() : first_(&binding_), second_(&binding_) {}

SpeedProbePair::~SpeedProbePair() {
    Unbind();
}

int SpeedProbePair::Bind(const WString& modulePath) {
    if (binding_.IsLoaded()) return 1;
    return binding_.Load(modulePath) ? 1 : 0;
}

void SpeedProbePair::Run(const WString& host, const WString& url1, const WString& url2) {
    host1_ = UrlHostPart(url1);
    host2_ = UrlHostPart(url2);
    first_.SetTarget(host.empty() ? host1_ : host, url1);
    second_.SetTarget(host.empty() ? host2_ : host, url2);
    first_.Start();
    second_.Start();
}

void SpeedProbePair::FinishBoth() {
    first_.Finish();
    second_.Finish();
}

void SpeedProbePair::Unbind() {
    FinishBoth();
    binding_.Unload();
}
