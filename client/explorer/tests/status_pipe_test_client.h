// A small client of the status pipe for tests and the benchmark: builds requests byte by
// byte, connects (waiting while every server instance is busy), sends one message and
// reads the reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "client/explorer/status_pipe_types.h"
#include "platform/base/error.h"
#include "platform/base/handle.h"
#include "platform/ipc/pipe.h"
#include "platform/threads/sync.h"

namespace status_pipe_test {

using Bytes = std::vector<uint8_t>;

inline void PutInt32(Bytes& b, size_t at, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline int32_t GetInt32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return static_cast<int32_t>(v);
}

inline void AppendUtf16Le(Bytes& b, const std::u16string& text) {
    for (char16_t c : text) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
}

// A request as the extensions send it: the full message size, zero beyond the path.
inline Bytes Request(uint8_t command, const std::u16string& path) {
    Bytes b(kFileStatMessageSize, 0);
    b[0] = command;
    PutInt32(b, 1, static_cast<int32_t>(path.size() * 2));
    for (size_t i = 0; i < path.size(); ++i) {
        b[5 + 2 * i] = static_cast<uint8_t>(path[i] & 0xFF);
        b[6 + 2 * i] = static_cast<uint8_t>(path[i] >> 8);
    }
    return b;
}

// A connected client end in message read mode, or INVALID_HANDLE_VALUE when no instance
// could be had within waitMs (busy instances are waited for, a server that is still
// starting is looked for again).
inline HANDLE Connect(DWORD waitMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        HANDLE h = OpenNamedPipeW(kStatusPipeName);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            if (SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) return h;
            CloseHandle(h);
            return INVALID_HANDLE_VALUE;
        }
        const DWORD error = GetLastError();
        if (std::chrono::steady_clock::now() >= deadline) return INVALID_HANDLE_VALUE;
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW(kStatusPipeName, 30);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// One connection: sends message as one pipe message and reads one reply message (empty
// when the server answered nothing). False when no connection could be made or the
// exchange failed.
inline bool Exchange(const Bytes& message, Bytes& reply, DWORD waitMs = 20000) {
    reply.clear();
    HANDLE h = Connect(waitMs);
    if (h == INVALID_HANDLE_VALUE) return false;
    Bytes in(kFileStatMessageSize, 0);
    DWORD read = 0;
    bool ok = false;
    DWORD written = 0;
    if (WritePipe(h, message.data(), static_cast<DWORD>(message.size()), &written, waitMs) &&
        written == message.size()) {
        ok = ReadPipe(h, in.data(), static_cast<DWORD>(in.size()), &read, waitMs) != FALSE;
    }
    CloseHandle(h);
    if (ok) reply.assign(in.begin(), in.begin() + read);
    return ok;
}

// The state of a 5-byte state reply, or -1000 when the reply is not one for command.
inline int32_t StateOf(const Bytes& reply, uint8_t command) {
    if (reply.size() != kFileStatHeaderSize || reply[0] != command) return -1000;
    return GetInt32(reply, 1);
}

// Asks for the state of path; -1000 when the exchange failed or the reply is not a state.
inline int32_t AskState(uint8_t command, const std::u16string& path) {
    Bytes reply;
    if (!Exchange(Request(command, path), reply)) return -1000;
    return StateOf(reply, command);
}

}  // namespace status_pipe_test
