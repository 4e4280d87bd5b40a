// CMiopMgr: the push channel's worker. It fetches the list of push servers, keeps one
// connection to a randomly chosen one, long-polls it, and reports every change notice
// that names the user's enterprise through the change hook (the engine posts its
// version message from there). The worker runs at below-normal priority; its owner starts
// it with Start() and ends it with Stop(), which returns promptly whatever the worker is
// doing (connecting, reading, waiting).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/thread/thread_base.h"
#include "protocol/push/miop_client.h"
#include "protocol/push/miop_server_list.h"

// What the worker needs of the engine. Every hook is called on the worker thread; an
// unset hook reads as empty / 6 and is skipped for the notices.
struct MiopHooks {
    std::function<std::string()> accountId;     // the account id (narrow text)
    std::function<std::string()> deviceType;    // the device type of the settings store
    std::function<std::string()> enterpriseId;  // compared exactly with the notice's "e"
    std::function<int()> publicState;           // polls are sent only in state 6 (ok: idle)
    std::function<void(bool)> setPushFlag;      // true after a good poll, false when the channel fails
    // A change of the user's enterprise: the engine posts kMsgCometVersion with wParam =
    // version to its thread from here.
    std::function<void(int64_t version)> onChangeNotice;
};

// The worker's waits. Reconnect and retry waits are counted in seconds and each second
// lasts msPerSecond milliseconds (1000 in the program; tests shorten it).
struct MiopTimings {
    int msPerSecond = 1000;
    int listRetrySeconds = 5;            // between server-list attempts
    int maxListFailures = 5;             // failed list requests before the worker ends
    int listReceiveTimeoutSeconds = 60;  // a list server that stops answering
    int connectTimeoutSeconds = 10;      // one push connection attempt (real seconds)
    int maxAttempts = 1000;              // connection attempts in a row
    int reconnectStepSeconds = 5;        // wait = previous + step * attempt + step
    int reconnectCapSeconds = 300;       // the accumulated wait never grows beyond this
    int pollTimeoutSeconds = 390;        // receive and send time-out of a poll (real seconds)
    int receiveFailSeconds = 10;         // after a failed poll on a live connection
    int idleCheckMs = 100;               // the poll loop's pace
};

// The next accumulated reconnect wait after a failed attempt number `attempt` (from 0).
int NextReconnectWait(int previous, int attempt, int step, int cap);

class CMiopMgr : public thread {
public:
    // openApiHost: "host" or "host:port" of the server list (ReadOpenApiHostSetting()).
    CMiopMgr(MiopHooks hooks, std::string openApiHost, MiopTimings timings = {});
    ~CMiopMgr() override;  // stops a running worker

    // Ends a connect or receive in progress, sets the stop event and waits for the worker.
    void Stop();

protected:
    void Run() override;

private:
    enum class PollEnd { Stop, Lost };

    bool WaitStop(int64_t ms) const;  // true when the stop event is set
    bool FetchServerList(std::vector<std::string>& list);
    PollEnd PollLoop(int& attempt, bool& polled);
    void HandleRecord(const MiopRecord& record);
    void SetPushFlag(bool on) const;

    MiopHooks hooks_;
    std::string openApiHost_;
    MiopTimings timings_;

    std::mutex objectsLock_;  // the worker creates and drops these; Stop aborts them
    std::unique_ptr<CMiopClient> client_;
    std::unique_ptr<CMiopServerList> list_;
};
