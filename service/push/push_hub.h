// The push side of the local cloud service: the long-poll change channel, the
// server list that tells clients where that channel listens, and the store of
// statistics uploads.
//
// Push channel (TCP). Every package, in both directions, is
//   u16 v | u16 p | u32 l   (big-endian)  then p bytes of parameter text, then l body bytes.
// A client request carries the text "u:<account id>:<device type>@norra_pc\nt:<hold s>\nv:3\nk:1"
// and an empty body. The hub holds the request until a change notice for that account
// is queued (or the hold time runs out) and answers with one package whose body is a
// sequence of records  u64 message id | u32 n | n bytes of JSON {"t":200,"e":"<enterprise
// id>","v":<version>}. An expired hold is answered with an empty package (l = 0). With the keep flag the
// connection stays open for the next request. The client leaves "u" empty when
// "<account id>:<device type>@norra_pc" is longer than 32 characters, so account ids
// that are to receive notices must be at most 15 characters long.
//
// Server list (plain HTTP/1.1 on its own port): "GET /list/get?product=norra_pc&version=1"
// is answered with a body of "a.b.c.d:port\n" lines naming the push port.
//
// Statistics: the form body the client posts to "/pstat/plog.php" (fields "p" and
// "content" = Base64 of gzip of one JSON record) is decoded and each record is kept in
// "<dataDir>/pstat.db" (SQLite), so a restart keeps them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::service::push {

// One stored statistics record.
struct StatsRecord {
    int64_t id = 0;          // row number, increasing
    int64_t receivedAt = 0;  // Unix seconds when it was stored
    std::string product;     // the form field "p"
    std::string json;        // the record as compact JSON; the application key "k" of its header is not kept
};

class PushHub {
public:
    struct Options {
        std::string bindHost = "127.0.0.1";  // dotted IPv4; both listeners bind to it
        int pushPort = 0;                    // 0 = any free port (read it back with PushPort())
        int listPort = 0;                    // 0 = any free port (read it back with ListPort())
        std::string dataDir;                 // folder of "pstat.db"; must exist
        // The address the server list names for the push port; empty = bindHost
        // ("127.0.0.1" when bindHost is "0.0.0.0").
        std::string advertiseHost;
        int maxHoldSeconds = 600;      // a request's hold time is min(t, this); t outside 1-600 means 300
        int maxConnections = 256;      // further connections are closed at once
        int stallTimeoutSeconds = 30;  // to finish a started package or a list request
    };

    PushHub();
    ~PushHub();  // calls Stop()
    PushHub(const PushHub&) = delete;
    PushHub& operator=(const PushHub&) = delete;

    // Opens the stats store, binds both listeners and starts serving. False with a
    // reason in *err when something fails (nothing is left running then).
    bool Start(const Options& options, std::string* err);
    // Closes every connection and listener and joins all threads. Safe to call twice.
    void Stop();
    int PushPort() const;
    int ListPort() const;

    // Queues a change notice {"t":200,"e":enterpriseId,"v":version} for every push
    // connection of the account (the id in the client's "u" parameter) and wakes the
    // ones holding a request. A connection that has not sent its first request yet gets
    // the notice with that request when it names the account (a client that connected and
    // then waits before polling misses nothing). The client only acts on a notice whose "e" is the
    // enterprise id of its login, so pass the enterprise id here, not a folder id.
    // Call it once per account that may see the change.
    void NotifySpaceChanged(const std::string& userId, const std::string& enterpriseId, int64_t version);

    // Number of push connections currently subscribed for the account (for tests and logs).
    int ConnectionCount(const std::string& userId) const;
    // Number of push connections that have not sent their first request yet. The notices
    // made after such a connection was accepted reach it with its first request.
    int FreshConnectionCount() const;

    // Decodes and stores the body of a "/pstat/plog.php" form post
    // ("p=...&content=..."; percent-encoding optional). False with a reason when the
    // content is missing, not Base64, not gzip, too large or not one JSON object.
    bool StoreStatsUpload(const std::string& body, std::string* err);
    // Stored records in arrival order (at most `limit`, newest last).
    bool ReadStats(std::vector<StatsRecord>* out, std::string* err, int limit = 1000) const;

    // Decides whether a push connection may subscribe, given the account id and the
    // device type of its "u" parameter. Unset: every well-formed user text is taken.
    // Set it before Start(). A refused request's connection is closed.
    std::function<bool(const std::string& accountId, const std::string& deviceType)> validate;

    // Log lines of the hub (connections, refusals, protocol errors). Unset: stderr is quiet.
    std::function<void(const std::string& line)> log;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::service::push
