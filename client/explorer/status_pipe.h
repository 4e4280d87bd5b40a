// The status pipe server: answers the file-manager extensions' questions about the sync
// state of a path and about the sync root, over the pipe kStatusPipeName (message pipe,
// one request per connection, see status_pipe_types.h for the bytes).
//
// Five server threads (`file_stat_interface`), kept by the process-wide
// `sync_stat_objects_manager`; each keeps kInstancesPerThread listening instances of the
// pipe and serves whichever of them has a request, so that many clients at once find a
// free instance without waiting for one (a client hears "busy" only when connected
// clients hold all of them). The answers come from the
// engine's file status cache through an `IStatusSource`; the server keeps no state of its
// own. Log lines go to the engine log (category 0 for failures, 4 for the answers).
//
// The engine starts the server once after its own thread and stops it first on tear-down:
//     auto& server = singleton<sync_stat_objects_manager>::Instance();
//     server.SetStatusSource(&statusSource);  // outlives the server
//     server.Start();
//     ...
//     server.StopAll();
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "client/explorer/status_pipe_types.h"
#include "foundation/thread/thread_base.h"
#include "platform/base/handle.h"
#include "platform/base/types.h"

class CLogFile;

// What the server asks the engine. Both calls are made from the server threads, at the
// same time from several of them, and must take the cache's own lock.
class IStatusSource {
public:
    virtual ~IStatusSource() = default;
    // The state of a path (a FileSyncStatus value); path is NUL-terminated.
    virtual int32_t GetFileStatus(const WString& path) = 0;
    // A copy of the sync root the cache holds; empty when none is set.
    virtual WString GetStatusCacheRoot() = 0;
};

// One process-wide object of T, made on first use and kept until the process ends (it is
// never destroyed, so no thread of it meets a destroyed object while the process exits).
template <class T>
class singleton {
public:
    static T& Instance() {
        static T* instance = new T;
        return *instance;
    }

protected:
    singleton() = default;
    ~singleton() = default;
};

// One server thread: creates its instances, waits on all of them for clients and their
// requests, serves each request as it comes, disconnects that instance (it listens again),
// and so on until it is stopped.
class file_stat_interface : public thread {
public:
    // Listening instances per thread (the pipe allows 255 in all).
    static constexpr int kInstancesPerThread = 8;

    // source may be null (every path is then unknown and there is no root); log null
    // means the engine log.
    explicit file_stat_interface(IStatusSource* source, CLogFile* log = nullptr);
    ~file_stat_interface() override;

    // Sets the stop flag, wakes the thread when it waits for a client (or to retry a
    // failed instance), and waits for it to end. A request being served is finished
    // first; clients that are connected otherwise are given up at once.
    void Stop();

    // Serves the one request of a connected instance, waiting for it up to waitMs (the
    // server thread calls it with 0 once the request or the client's hang-up is there, or
    // the client's time is up); true when the whole reply was written. The caller
    // disconnects either way.
    bool HandleRequest(HANDLE pipe, DWORD waitMs = kRequestWaitMs);

    // How long a connected client may take to send its request, and the reply to leave.
    static constexpr DWORD kRequestWaitMs = 5000;
    static constexpr DWORD kReplyWaitMs = 5000;

protected:
    void Run() override;

private:
    // Waits up to ms for the connect event; false when the thread is to stop.
    bool PauseUnlessStopped(DWORD ms);
    // Reads one message into request_, giving up when stopped or after waitMs.
    BOOL ReadRequest(HANDLE pipe, DWORD* read, DWORD waitMs);
    uint32_t BuildReply(DWORD read);
    uint32_t ErrorReply();
    CLogFile& Log() const;

    IStatusSource* source_;
    CLogFile* log_;
    HANDLE connectEvent_;  // auto-reset, created unsignalled; ends the wait for a client
    std::atomic<bool> stop_{false};
    uint8_t request_[kFileStatMessageSize];
    uint8_t reply_[kFileStatMessageSize];
    WString path_;  // the path of the request being answered
};

// Keeps the five server threads.
class sync_stat_objects_manager : public singleton<sync_stat_objects_manager> {
public:
    static constexpr int kServerThreads = 5;

    // The process-wide server is singleton<sync_stat_objects_manager>::Instance(); tests
    // make their own.
    sync_stat_objects_manager() = default;
    virtual ~sync_stat_objects_manager();

    // Where the threads take their answers; set before Start. The source must outlive
    // the server (until StopAll has returned).
    void SetStatusSource(IStatusSource* source) { source_ = source; }
    // Only for tests: a log in place of the engine log.
    void SetLog(CLogFile* log) { log_ = log; }

    // The first call starts the five threads; every later call does nothing, also after
    // StopAll. True.
    bool Start();
    // Stops every thread, waits for it and frees it. True.
    bool StopAll();

private:
    IStatusSource* source_ = nullptr;
    CLogFile* log_ = nullptr;
    bool started_ = false;
    std::map<DWORD, std::unique_ptr<file_stat_interface>> threads_;  // by thread id
};
