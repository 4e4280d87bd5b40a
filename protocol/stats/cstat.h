// CStat: sends statistics records to the statistics endpoint "/pstat/plog.php" of the
// statistics host. A record is written as compact JSON, gzip-compressed, Base64-encoded
// without line breaks and posted as the form field "content" (with "p" = "qorvx"); the
// answer is not read. Records go out only while the account takes part in the improvement
// plan (the "join_plan" setting).
//
// The sender holds its own binding of the network library. Send runs on the engine thread;
// the completion reports run on the library's thread and only release their task. Unload
// (and the destructor) releases the tasks still under way before the binding goes.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "foundation/dll/http_dll.h"
#include "platform/base/types.h"
#include "runtime/VeskNetUL/http_interface.h"

// The statistics host setting: "[server] stat_host" of "sync.ini", as "host" or "host:port".
std::string ReadStatHostSetting();

// gzip stream (window bits 31, memory level 8, default strategy) of the whole input at the
// given level (-1: zlib's default), gathered in steps of 16384 bytes; false on any error.
bool GzipCompress(std::string_view input, std::string& output, int level);

// Base64 with '=' padding and without any line break.
std::string Base64NoBreaks(const void* bytes, size_t length);

class CStat final : public IHttpTaskCallback {
public:
    static constexpr char kPath[] = "/pstat/plog.php";
    static constexpr char kProductField[] = "qorvx";
    static constexpr int kTimeoutSeconds = 20;

    CStat() = default;
    ~CStat();
    CStat(const CStat&) = delete;
    CStat& operator=(const CStat&) = delete;

    // Binds the network library at that path and reads the statistics host setting.
    bool Load(const WString& libraryPath);
    // Releases the tasks under way, then the binding.
    void Unload();
    CHttpDll& Binding() { return binding_; }
    bool IsBound() const { return binding_.IsLoaded(); }

    // Replaces the statistics host ("host" or "host:port").
    void SetHost(std::string host);
    std::string Host() const;

    // Starts the upload of one record. 1 when a request was started; 0 when the send flag
    // is 0, the user has not joined the plan, there is no statistics host, no network
    // library or task, the compression failed or the start was refused.
    int Send(const Json::Value& record, int sendFlag);

    // The text sent as "content" for a record: Base64 of the gzip of its compact JSON.
    static bool EncodeRecord(const Json::Value& record, std::string& content);

    // Tasks started and not yet finished.
    size_t PendingCount() const;

    void OnTaskComplete(IHttpTask* task, const HttpTaskResult* result) override;

private:
    CHttpDll binding_;
    mutable std::mutex mu_;
    std::set<IHttpTask*> pending_;
    std::string host_;
};
