// Interfaces of the network library "VeskNetUL.dll", shared by the library and its clients.
// The client binds the library by its exports "HttpInit" and "HttpUninit"; everything else is
// reached through the virtual tables below, whose slot order is part of the contract.
#pragma once

#include <cstddef>
#include <cstdint>

class IHttpTask;

// Result kinds of a task report.
enum HttpResultKind : int32_t {
    kHttpResultAttempt = 1,    // one attempt failed; the library tries again
    kHttpResultCompleted = 2,  // an HTTP answer arrived in full (any status)
    kHttpResultFailed = 3,     // failed for good
};

// Network error codes the library reports (Windows-like).
enum HttpNetError : int32_t {
    kNetErrNone = 0,
    kNetErrOutOfMemory = 8,          // reply larger than the library takes
    kNetErrIoIncomplete = 997,       // connection closed before the whole body arrived
    kNetErrConnectTimedOut = 10060,  // the address did not answer the connection attempt
    kNetErrTimeout = 12002,
    kNetErrInternal = 12004,
    kNetErrInvalidUrl = 12005,
    kNetErrBadScheme = 12006,
    kNetErrNameNotResolved = 12007,
    kNetErrCannotConnect = 12029,
    kNetErrConnectionAborted = 12030,
    kNetErrConnectionReset = 12031,
    kNetErrCertDateInvalid = 12037,
    kNetErrCertNameInvalid = 12038,
    kNetErrInvalidCa = 12045,
    kNetErrInvalidServerResponse = 12152,
    kNetErrRedirectFailed = 12156,
    kNetErrSecureChannel = 12157,
    kNetErrCancelled = 50001,  // task ended by cancel, release or shutdown
};

// The report of one attempt or of the end of a task. Valid only during the callback; the
// receiver copies what it keeps. Text pointers are never null.
struct HttpTaskResult {
    uint32_t size;            // sizeof(HttpTaskResult)
    int32_t kind;             // HttpResultKind
    int32_t httpStatus;       // 0 when no HTTP answer arrived
    int32_t netError;         // HttpNetError, 0 on an HTTP answer
    const uint8_t* data;      // reply body, followed by one 0 byte
    uint64_t dataLength;      // reply body bytes
    const char* errorText;    // short description of the failure, or ""
    const char* errorDetail;  // transport detail of the failure, or ""
    uint32_t durationMs;      // duration of this attempt
    uint32_t reserved0;
    char serverAddr[64];    // IP address the attempt talked to, or ""
    const char* url;        // URL of this attempt
    int32_t noResend;       // nonzero: the request must not be sent again
    int32_t attempt;        // 1-based number of this attempt
    int32_t retries;        // further tries made before this report (attempt - 1)
    int32_t taskId;         // IHttpTask::GetId
    int64_t contentLength;  // announced body length, -1 when none was announced
    uint8_t reserved[64];
};

class IHttpTaskCallback {
public:
    // Called on one of the library's own threads: once per failed attempt that is retried (kind 1)
    // and once at the end (kind 2 or 3). The task may be released from inside the call.
    virtual void OnTaskComplete(IHttpTask* task, const HttpTaskResult* result) = 0;

protected:
    ~IHttpTaskCallback() = default;
};

// Task kinds of Start/Send.
enum HttpTaskKind : int32_t {
    kHttpKindGet = 0,        // no body
    kHttpKindForm = 1,       // application/x-www-form-urlencoded of the fields
    kHttpKindMultipart = 2,  // multipart/form-data of the file parts and fields
};

// One HTTP request. Configure it, then Start (or Send) it once; it reports through its
// callback and lives until Release. Configuration calls after the start return 0.
//
// String options: "retry_url" (repeatable: fallback URLs, tried in order after the URL),
// "ungzip" ("0": no compressed replies asked for; anything else: asked for and unpacked).
// Number options: "timeout" (s, whole attempt), "retry" (further attempts; -1: one pass over
// the URLs, and at least 2), "retry_delay" (ms before a new pass over the URLs), "retry_delay_next"
// (ms before the next URL of a pass), "redirect_mode" (1: follow redirects, never from HTTPS
// down to HTTP), "retry_url_count" (how many retry URLs take part; 0: all), "ungzip".
// HTTP statuses of 400 and above are retried like transport failures.
//
// A "Host" header names the primary host: when an attempt goes to an IP address, the
// connection goes to that address while the request, SNI and the certificate check use the
// Host header's name.
//
// Release waits for a report of this task that runs on another thread; from inside the
// task's own report it returns at once. A released task never reports again.
class IHttpTask {
public:
    virtual void SetCallback(IHttpTaskCallback* callback) = 0;                   // 0
    virtual int Start(int kind, const char* url) = 0;                            // 1
    virtual int Send(int kind, const char* url) = 0;                             // 2
    virtual void Release() = 0;                                                  // 3
    virtual int AddHeader(const char* name, const char* value) = 0;              // 4
    virtual int AddHeaderW(const char* name, const char16_t* value) = 0;         // 5
    virtual int AddFormField(const char* name, const char* value) = 0;           // 6
    virtual int AddFormFieldW(const char16_t* name, const char16_t* value) = 0;  // 7
    virtual int AddFormFileW(const char16_t* field, const void* bytes, uint32_t count,
                             const char16_t* fileName, const char16_t* contentType) = 0;  // 8
    virtual int AddFormFile(const char* field, const void* bytes, uint32_t count, const char* fileName,
                            const char* contentType) = 0;                                           // 9
    virtual int StartW(int kind, const char16_t* url) = 0;                                          // 10
    virtual int SetStringOption(const char* name, const char* value) = 0;                           // 11
    virtual int SetIntOption(const char* name, int value) = 0;                                      // 12
    virtual int Cancel() = 0;                                                                       // 13
    virtual int GetHeaderW(const char* name, char16_t* buffer, uint32_t* capacity, int index) = 0;  // 14
    virtual int GetHeaderA(const char* name, char* buffer, uint32_t* capacity, int index) = 0;      // 15
    virtual int GetId() = 0;                                                                        // 16
    // The final report (kind 2 or 3) once it was made, else null. It stays valid until
    // Release; the body is the one of that report.
    virtual const HttpTaskResult* GetResult() = 0;  // 17

protected:
    ~IHttpTask() = default;
};

// The engine: one worker thread running every task of this manager.
// Set: "speed_limit_up", "speed_limit_down" (KB/s over all tasks together; 0: none),
// "cancel_all_task" 1 (every started task ends with kind 3, error 50001), "delete_all_task" 1
// (the same, and returns once those reports were made), "direct_noproxy" 1/0 (tasks created
// while on bypass the proxy), "max_reply_bytes" (largest reply body taken).
// SetText: "ca_file" (extra trusted certificates, PEM, besides the system's store),
// "proxy_file" (proxy settings file; "" for the environment).
// Query: "network_connect" (0: no connection), "speed_up", "speed_down" (KB/s over the last
// second), "kept_reply_bytes" (reply buffers kept for later replies). Set and Query return 0
// for a name they do not know.
// At start the extra CA file comes from $VESK_NET_CA_FILE, else [ssl] ca_file of
// "VeskNetUL.ini" beside the library; the proxy settings from [proxy] file of that file,
// else the environment.
class IHttpManager {
public:
    virtual IHttpTask* CreateTask() = 0;                           // 0
    virtual int GetTaskCount() = 0;                                // 1
    virtual int Set(const char* name, int value) = 0;              // 2
    virtual int SetText(const char* name, const char* value) = 0;  // 3
    virtual int Query(const char* name, int* value) = 0;           // 4

protected:
    ~IHttpManager() = default;
};

// Exports of the library.
extern "C" {
using PFN_HttpInit = IHttpManager* (*)();
using PFN_HttpUninit = void (*)(IHttpManager*);
using PFN_zlib_uncompress = int (*)(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
                                    unsigned long sourceLen);
using PFN_zlib_compress = int (*)(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
                                  unsigned long sourceLen);
using PFN_zlib_compressBound = unsigned long (*)(unsigned long sourceLen);
}
