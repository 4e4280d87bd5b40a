// Decoding and storage of statistics uploads (form fields "p" and "content",
// content = Base64 of gzip of one compact JSON record).
#pragma once

#include "service/push/push_hub.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace vesk::service::push {

constexpr std::size_t kMaxStatsBody = 4u << 20;     // form body
constexpr std::size_t kMaxStatsRecord = 16u << 20;  // record after gunzip

// Splits an application/x-www-form-urlencoded body into fields, decoding %XX and '+'.
// False on a malformed escape.
bool ParseFormFields(const std::string& body, std::map<std::string, std::string>* out);

// Base64 (line breaks and blanks tolerated) -> gzip -> JSON text; strict on each step.
bool DecodeStatsContent(const std::string& base64, std::string* json, std::string* err);

class StatsStore {
public:
    ~StatsStore();
    bool Open(const std::string& path, std::string* err);
    void Close();
    bool IsOpen() const;
    // Decodes one form body and stores the record it carries.
    bool StoreUpload(const std::string& formBody, std::string* err);
    bool Read(std::vector<StatsRecord>* out, std::string* err, int limit) const;

private:
    mutable std::mutex mu_;
    sqlite3* db_ = nullptr;
};

}  // namespace vesk::service::push
