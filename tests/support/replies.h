// Replies as the engine thread receives them: a command context holding the HTTP result a
// network task reports, built without a network.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/cmd/cmd_context.h"

// The parts of a task's result a test sets; the rest stays zero.
struct TestHttpResult {
    int32_t kind = kHttpResultCompleted;
    int32_t httpStatus = 200;
    int32_t netError = 0;
    int32_t attempt = 0;
    uint32_t durationMs = 0;
    int64_t contentLength = -1;
    std::string body;
    const char* url = "";
};

// Stores the result in the context as the network library hands it over (the body copied).
inline void StoreTestResult(CmdContext& context, const TestHttpResult& shape) {
    HttpTaskResult r{};
    r.size = sizeof(r);
    r.kind = shape.kind;
    r.httpStatus = shape.httpStatus;
    r.netError = shape.netError;
    r.attempt = shape.attempt;
    r.durationMs = shape.durationMs;
    r.contentLength = shape.contentLength;
    r.data = reinterpret_cast<const uint8_t*>(shape.body.data());
    r.dataLength = shape.body.size();
    r.errorText = r.errorDetail = "";
    r.url = shape.url;
    context.StoreResult(r);
}

// A reply of the command with the sequence number and the result.
inline std::unique_ptr<CmdContext> MakeTestReply(int32_t command, uint32_t sequence,
                                                 const TestHttpResult& shape = {}) {
    auto context = std::make_unique<CmdContext>();
    context->command = command;
    context->sequence = sequence;
    StoreTestResult(*context, shape);
    return context;
}
