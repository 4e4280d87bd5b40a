/*
 * Keeps a push connection alive on a thread of its own and passes matching change notices to a
 * hook. Run fetches the server list, picks a random entry, connects and hands over to PollLoop,
 * which polls until the connection is lost or a stop is signalled. Failed connects are repeated
 * after growing waits, up to a limit. The client and list objects are created and destroyed under
 * objectsLock_, because Stop aborts their sockets from another thread.
 */
#include "protocol/push/miop_mgr.h"

#include <json/json.h>

#include <algorithm>
#include <ctime>

#include "foundation/log/log_file.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "protocol/reply/json_reader.h"

namespace {
constexpr int kChangeNoticeType = 200;
constexpr int kStateOk = 6;
}  // namespace

int NextReconnectWait(int previous, int attempt, int step, int cap) {
    // The wait grows by one step more each time. With step 5 and cap 60, attempts 0 to 4 give 5,
    // 15, 30, 50 and then 60 instead of 75. The sum is made in 64 bits so that it cannot overflow
    // before the cap applies.
    const int64_t next = static_cast<int64_t>(previous) + static_cast<int64_t>(step) * attempt + step;
    return static_cast<int>(std::min<int64_t>(next, cap));
}

CMiopMgr::CMiopMgr(MiopHooks hooks, std::string openApiHost, MiopTimings timings)
    : hooks_(std::move(hooks)), openApiHost_(std::move(openApiHost)), timings_(timings) {}

CMiopMgr::~CMiopMgr() {
    Stop();
}

void CMiopMgr::Stop() {
    if (IsStopped()) return;
    // The signal comes before the aborts. An object created after them is then caught by the
    // thread's own check of the stop event under the same lock.
    SignalStop();
    {
        std::lock_guard<std::mutex> hold(objectsLock_);
        if (client_) client_->Abort();
        if (list_) list_->Socket().Abort();
    }
    // The wait is outside the lock, since Run takes objectsLock_ on its way out and would
    // otherwise never end.
    StopAndWait();
}

// True means that the stop was signalled, false that the time ran out. The upper limit also keeps
// a long wait from turning into INFINITE.
bool CMiopMgr::WaitStop(int64_t ms) const {
    if (ms < 0) ms = 0;
    return WaitForSingleObject(StopEvent(), static_cast<DWORD>(std::min<int64_t>(ms, 0x7FFFFFFF))) ==
           WAIT_OBJECT_0;
}

void CMiopMgr::SetPushFlag(bool on) const {
    if (hooks_.setPushFlag) hooks_.setPushFlag(on);
}

// Only failed requests count towards maxListFailures; a failed connect is repeated until it works
// or a stop comes. False therefore means a stop or too many failed requests, and Run ends without
// polling.
bool CMiopMgr::FetchServerList(std::vector<std::string>& list) {
    const int64_t retryMs = static_cast<int64_t>(timings_.listRetrySeconds) * timings_.msPerSecond;
    int failures = 0;
    for (;;) {
        CMiopServerList* server = nullptr;
        {
            std::lock_guard<std::mutex> hold(objectsLock_);
            list_ = std::make_unique<CMiopServerList>();
            // Stop may have run its aborts before this object existed, so a signal already given
            // is applied to the new socket here.
            if (WaitForSingleObject(StopEvent(), 0) == WAIT_OBJECT_0) list_->Socket().Abort();
            server = list_.get();
        }
        server->SetReceiveTimeout(timings_.listReceiveTimeoutSeconds);
        if (!server->Connect(openApiHost_)) {
            EngineLog().Log(LOG_CHECKVER, u"[miop] server list connect fail, error:%d",
                            server->Socket().LastError());
            if (WaitStop(retryMs)) return false;
            continue;
        }
        if (server->Fetch(list)) {
            EngineLog().Log(LOG_CHECKVER, u"[miop] server list entries:%d", static_cast<int>(list.size()));
            std::lock_guard<std::mutex> hold(objectsLock_);
            list_.reset();
            return true;
        }
        ++failures;
        EngineLog().Log(LOG_CHECKVER, u"[miop] server list request fail:%d", failures);
        if (failures >= timings_.maxListFailures) return false;
        if (WaitStop(retryMs)) return false;
    }
}

void CMiopMgr::Run() {
    SetCurrentThreadBelowNormal();
    // Account "42" and device type "pc" give "42:pc@norra_pc"; a hook that is not set leaves its
    // part empty.
    const std::string user = (hooks_.accountId ? hooks_.accountId() : std::string()) + ":" +
                             (hooks_.deviceType ? hooks_.deviceType() : std::string()) + "@norra_pc";

    std::vector<std::string> servers;
    if (FetchServerList(servers)) {
        int waitSeconds = 0;
        // PollLoop sets attempt back to 0 through its reference after each answered poll, so
        // maxAttempts limits tries without an answer in between, not all connects of the thread.
        for (int attempt = 0; attempt < timings_.maxAttempts;) {
            if (WaitStop(10)) break;
            CMiopClient* client = nullptr;
            {
                std::lock_guard<std::mutex> hold(objectsLock_);
                // The same client is kept from one attempt to the next; only the end of Run frees
                // it.
                if (!client_) client_ = std::make_unique<CMiopClient>();
                if (WaitForSingleObject(StopEvent(), 0) == WAIT_OBJECT_0) client_->Abort();
                client = client_.get();
            }
            client->SetVersion(3);
            client->SetUser(user);
            client->SetHoldTime(300);
            client->SetKeep(true);

            ThreadSrand(static_cast<unsigned>(std::time(nullptr)));
            // The modulo needs at least one entry in the list.
            const std::string& address = servers[static_cast<size_t>(ThreadRand()) % servers.size()];
            if (client->Connect(address, timings_.connectTimeoutSeconds)) {
                EngineLog().Log(LOG_CHECKVER, u"[miop] connect ok. user:%s, addr:%s", Utf8ToWide(user),
                                Utf8ToWide(address));
                bool polled = false;
                if (PollLoop(attempt, polled) == PollEnd::Stop) break;
                // A lost connection is tried again at once. After a connection that carried
                // polls the reconnect waits start over.
                if (polled) waitSeconds = 0;
                // After a good poll this makes attempt 1, not 0, so if the next connect fails the
                // first wait is two steps: 10 seconds with step 5.
                ++attempt;
                continue;
            }
            // The first failures leave the push flag as it is, so a short break does not show.
            // Counting from 0, the fourth failed connect in a row is the first to clear it.
            if (attempt > 2) SetPushFlag(false);
            waitSeconds = NextReconnectWait(waitSeconds, attempt, timings_.reconnectStepSeconds,
                                            timings_.reconnectCapSeconds);
            EngineLog().Log(LOG_CHECKVER, u"[miop] connect fail reconnect.retry wait second:%d", waitSeconds);
            if (WaitStop(static_cast<int64_t>(waitSeconds) * timings_.msPerSecond)) break;
            ++attempt;
        }
    }

    bool connected = false;
    {
        std::lock_guard<std::mutex> hold(objectsLock_);
        // The connection state is read before the reset, for the log line below. The lock keeps
        // Stop from using an object while it is destroyed.
        connected = client_ && client_->IsConnected();
        client_.reset();
        list_.reset();
    }
    EngineLog().Log(LOG_ALWAYS, u"[miop] exit. is connect=%d", connected ? 1 : 0);
    SetPushFlag(false);
}

CMiopMgr::PollEnd CMiopMgr::PollLoop(int& attempt, bool& polled) {
    CMiopClient* client = client_.get();  // only this thread replaces it
    std::vector<MiopRecord> records;
    for (;;) {
        // This wait paces the loop in each state and is also where a stop is noticed between
        // polls.
        if (WaitStop(timings_.idleCheckMs)) return PollEnd::Stop;
        // In another state nothing is sent, but the connection stays open and the state is asked
        // again after the next wait.
        if (hooks_.publicState && hooks_.publicState() != kStateOk) continue;
        if (!client->Poll(records, timings_.pollTimeoutSeconds)) {
            // An abort by Stop also makes Poll fail, so the stop event is checked before the
            // failure is treated as a network error.
            if (WaitForSingleObject(StopEvent(), 0) == WAIT_OBJECT_0) return PollEnd::Stop;
            EngineLog().Log(LOG_CHECKVER, u"[miop] receive fail.");
            if (!client->IsConnected()) return PollEnd::Lost;
            // The socket is still connected, for instance after a time-out, so the next poll uses
            // the same connection after a pause.
            if (WaitStop(static_cast<int64_t>(timings_.receiveFailSeconds) * timings_.msPerSecond))
                return PollEnd::Stop;
            continue;
        }
        // An answer without records counts as well: it proves that the connection works, so the
        // attempts start over and the push flag goes on.
        attempt = 0;
        polled = true;
        SetPushFlag(true);
        if (records.empty()) EngineLog().Log(LOG_CHECKVER, u"[miop] empty message.");
        for (const MiopRecord& r : records) {
            EngineLog().Log(LOG_CHECKVER, u"[miop] package:%d, message size:%d, message id:%I64d.", r.index,
                            static_cast<int>(r.length), static_cast<long long>(r.id));
            HandleRecord(r);
        }
    }
}

void CMiopMgr::HandleRecord(const MiopRecord& record) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value message;
    std::string errors;
    const char* begin = record.content.data();
    // Content that is not valid JSON is dropped without ending the connection, and the next record
    // is still handled.
    if (!reader->parse(begin, begin + record.content.size(), &message, &errors)) return;
    EngineLog().Log(LOG_CHECKVER, u"[miop] message info:%s.", Utf8ToWide(record.content));
    if (JsonIntMember(message, "t") != kChangeNoticeType) return;
    const WString enterprise = JsonTextMember(message, "e");
    const std::string own = hooks_.enterpriseId ? hooks_.enterpriseId() : std::string();
    // A notice for another enterprise is ignored. The own id is asked for at each notice, so a
    // changed id takes effect without a reconnect.
    if (enterprise != Utf8ToWide(own)) return;
    if (hooks_.onChangeNotice) hooks_.onChangeNotice(JsonInt64Member(message, "v"));
}
