/*
 * Packs JSON records and posts them as HTTP form tasks, without blocking on the answer. Send
 * creates a task, enters it in pending_ and starts it; OnTaskComplete later takes it out and
 * releases it. Membership in pending_ decides ownership: whoever removes a task under mu_ releases
 * it, so a completion, a refused start and Unload cannot release the same task twice. Load has to
 * bind the library before Send can do anything.
 */
#include "protocol/stats/cstat.h"

#include <zlib.h>

#include <vector>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "platform/protect/protect.h"
#include "platform/text/text.h"

std::string ReadStatHostSetting() {
    const WString file = GetSyncConfig().SyncIniPath();
    return WideToUtf8(CSyncConfig::ReadIniString(u"server", u"stat_host", u"", file));
}

bool GzipCompress(std::string_view input, std::string& output, int level) {
    constexpr size_t kStep = 16384;
    z_stream stream{};
    // Window bits 31 are 15 for the largest window plus 16 for a gzip wrapper.
    if (deflateInit2(&stream, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    // avail_in is narrower than size_t on 64-bit builds. A size that does not survive the cast
    // would compress only part of the input, so it is refused, and the initialised stream is freed
    // first.
    if (input.size() != stream.avail_in) {  // more than one call can take
        deflateEnd(&stream);
        return false;
    }
    std::vector<unsigned char> chunk(kStep);
    int rc = Z_OK;
    do {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(kStep);
        // With Z_FINISH, Z_OK means the chunk filled up and more output waits; Z_STREAM_END ends
        // the loop.
        rc = deflate(&stream, Z_FINISH);
        if (rc == Z_STREAM_ERROR) break;
        // Appends just the bytes written: 16000 left of 16384 means 384 are added. Earlier content
        // of output stays.
        output.append(reinterpret_cast<const char*>(chunk.data()), kStep - stream.avail_out);
    } while (rc == Z_OK);
    const bool ended = rc == Z_STREAM_END;
    // deflateEnd stands first in the condition so that the stream is freed even when compression
    // did not finish.
    return deflateEnd(&stream) == Z_OK && ended;
}

std::string Base64NoBreaks(const void* bytes, size_t length) {
    if (!bytes || length == 0) return {};
    return Base64Encode(std::string_view(static_cast<const char*>(bytes), length));
}

CStat::~CStat() {
    Unload();
}

bool CStat::Load(const WString& libraryPath) {
    const bool bound = binding_.Load(libraryPath);
    std::string host = ReadStatHostSetting();
    std::lock_guard<std::mutex> lock(mu_);
    // A host given through SetHost before Load wins over the setting.
    if (host_.empty()) host_ = std::move(host);
    return bound;
}

void CStat::Unload() {
    std::set<IHttpTask*> left;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Emptying the set under the lock but releasing outside it matters: Release waits for a
        // running report, and that report needs mu_ to finish.
        left.swap(pending_);
    }
    // A report of one of these tasks that runs now finds it gone and leaves it alone;
    // Release waits for such a report to end.
    for (IHttpTask* task : left) task->Release();
    binding_.Unload();
}

void CStat::SetHost(std::string host) {
    std::lock_guard<std::mutex> lock(mu_);
    host_ = std::move(host);
}

std::string CStat::Host() const {
    std::lock_guard<std::mutex> lock(mu_);
    return host_;
}

size_t CStat::PendingCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return pending_.size();
}

bool CStat::EncodeRecord(const Json::Value& record, std::string& content) {
    Json::FastWriter writer;
    const std::string json = writer.write(record);
    std::string packed;
    if (!GzipCompress(json, packed, Z_DEFAULT_COMPRESSION)) return false;
    content = Base64NoBreaks(packed.data(), packed.size());
    return !content.empty();
}

int CStat::Send(const Json::Value& record, int sendFlag) {
    if (sendFlag == 0 || GetSyncConfig().joinPlan.load() == 0) return 0;
    const std::string host = Host();
    if (host.empty()) {
        EngineLog().Log(LOG_ALWAYS, u"[stat] no statistics host");
        return 0;
    }
    if (!binding_.IsLoaded()) return 0;

    // The log line leaves out the application key of the header.
    if (EngineLog().IsCategoryEnabled(LOG_DEBUG)) {
        // The key is removed from a copy, so the record encoded below still has it.
        Json::Value shown = record;
        if (shown.isObject() && shown["header"].isObject()) shown["header"].removeMember("k");
        Json::FastWriter writer;
        std::string text = writer.write(shown);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        EngineLog().Log(LOG_DEBUG, u"[stat] %s", Utf8ToWide(text));
    }

    std::string content;
    if (!EncodeRecord(record, content)) {
        EngineLog().Log(LOG_ALWAYS, u"[stat] record not compressed");
        return 0;
    }

    IHttpTask* task = binding_.CreateTask();
    if (!task) return 0;
    task->SetCallback(this);
    task->AddHeader("Connection", "Close");
    task->SetIntOption("timeout", kTimeoutSeconds);
    task->AddFormField("p", kProductField);
    task->AddFormField("content", content.c_str());
    const std::string url = "http://" + host + kPath;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Entered before Start, because the completion may arrive on the library's thread before
        // Start returns; a task not yet in the set would not be released by its report.
        pending_.insert(task);
    }
    if (task->Start(kHttpKindForm, url.c_str()) != 0) return 1;

    // Not started: it never reports, so it is released here.
    bool mine = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Zero erased means Unload has already taken the task and releases it itself.
        mine = pending_.erase(task) != 0;
    }
    if (mine) task->Release();
    EngineLog().Log(LOG_ALWAYS, u"[stat] request not started");
    return 0;
}

void CStat::OnTaskComplete(IHttpTask* task, const HttpTaskResult* result) {
    if (!task || !result) return;
    // Other kinds of report leave the task in pending_ for a later report or for Unload.
    if (result->kind != kHttpResultCompleted && result->kind != kHttpResultFailed) return;
    bool mine = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        mine = pending_.erase(task) != 0;
    }
    if (mine) task->Release();
}
