// A network task that only answers header queries, for reader and parser tests.
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "platform/text/text.h"
#include "runtime/VeskNetUL/http_interface.h"

// Only the two header getters answer from data; the other overrides return fixed values and keep
// nothing of their arguments. Release does not delete, so the test owns the object.
class FakeHeaderTask : public IHttpTask {
public:
    // Names are looked up exactly as written here, upper and lower case included.
    std::map<std::string, std::string> headers;  // raw bytes of each header

    void SetCallback(IHttpTaskCallback*) override {}
    int Start(int, const char*) override { return 0; }
    int Send(int, const char*) override { return 0; }
    void Release() override {}
    int AddHeader(const char*, const char*) override { return 0; }
    int AddHeaderW(const char*, const char16_t*) override { return 0; }
    int AddFormField(const char*, const char*) override { return 0; }
    int AddFormFieldW(const char16_t*, const char16_t*) override { return 0; }
    int AddFormFileW(const char16_t*, const void*, uint32_t, const char16_t*, const char16_t*) override {
        return 0;
    }
    int AddFormFile(const char*, const void*, uint32_t, const char*, const char*) override { return 0; }
    int StartW(int, const char16_t*) override { return 0; }
    int SetStringOption(const char*, const char*) override { return 0; }
    int SetIntOption(const char*, int) override { return 0; }
    int Cancel() override { return 0; }
    // On entry capacity is the buffer size in characters with room for the terminator, and must be
    // at least 1; on return it is the full length without it, even when the text was cut. "hello"
    // into a capacity of 4 writes "hel" and a NUL and reports 5. An unknown header returns 0 and
    // leaves both untouched.
    int GetHeaderW(const char* name, char16_t* buffer, uint32_t* capacity, int) override {
        auto it = headers.find(name);
        if (it == headers.end()) return 0;
        const std::u16string wide = Utf8ToWide(it->second);
        const size_t n = std::min<size_t>(wide.size(), *capacity - 1);
        std::memcpy(buffer, wide.data(), n * sizeof(char16_t));
        buffer[n] = 0;
        *capacity = static_cast<uint32_t>(wide.size());
        return 1;
    }
    // Same rules in bytes, without conversion, so a cut may fall inside a UTF-8 character.
    int GetHeaderA(const char* name, char* buffer, uint32_t* capacity, int) override {
        auto it = headers.find(name);
        if (it == headers.end()) return 0;
        const size_t n = std::min<size_t>(it->second.size(), *capacity - 1);
        std::memcpy(buffer, it->second.data(), n);
        buffer[n] = 0;
        *capacity = static_cast<uint32_t>(it->second.size());
        return 1;
    }
    int GetId() override { return 1; }
    const HttpTaskResult* GetResult() override { return nullptr; }
};
