// What the overlay tests share: a status source for the client's real pipe server, and a
// scripted server that answers one client with fixed bytes or keeps it waiting.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "client/explorer/status_pipe.h"
#include "client/explorer/status_pipe_types.h"
#include "platform/ipc/pipe.h"

namespace overlay_test {

inline std::vector<uint8_t> Utf16(const std::u16string& s) {
    std::vector<uint8_t> b;
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}

class MapSource : public IStatusSource {
public:
    std::mutex m;
    std::map<WString, int32_t> states;
    WString root;
    std::atomic<int> questions{0};
    int32_t GetFileStatus(const WString& path) override {
        ++questions;
        std::lock_guard<std::mutex> g(m);
        auto it = states.find(path);
        return it == states.end() ? FILE_SYNC_STATUS_UNKNOW : it->second;
    }
    WString GetStatusCacheRoot() override {
        std::lock_guard<std::mutex> g(m);
        return root;
    }
};

// One pipe instance that takes one client and answers it with `reply` (nothing: it keeps
// the client waiting until the test ends).
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<uint8_t> reply, bool answer = true) : reply_(std::move(reply)) {
        pipe_ = CreateNamedPipeW(kStatusPipeName, PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr);
        EXPECT_NE(pipe_, INVALID_HANDLE_VALUE);
        thread_ = std::thread([this, answer] {
            if (!ConnectNamedPipe(pipe_) && GetLastError() != ERROR_PIPE_CONNECTED) return;
            std::vector<uint8_t> request(4096);
            DWORD read = 0;
            if (!ReadPipe(pipe_, request.data(), 4096, &read)) return;
            if (answer) {
                DWORD written = 0;
                WritePipe(pipe_, reply_.data(), static_cast<DWORD>(reply_.size()), &written);
            }
            release_.Wait();
        });
    }
    ~ScriptedServer() {
        release_.Set();
        thread_.join();
        CloseHandle(pipe_);
    }

private:
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        void Set() {
            std::lock_guard<std::mutex> g(m);
            open = true;
            cv.notify_all();
        }
        void Wait() {
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return open; });
        }
    };
    std::vector<uint8_t> reply_;
    HANDLE pipe_;
    std::thread thread_;
    Gate release_;
};

}  // namespace overlay_test
