/*
 * Turns a posted statistics form into a row of an SQLite table and reads rows back. An upload
 * passes through form splitting, Base64, gzip and JSON parsing in that order, and the first step
 * that fails ends it with a reason before the database is touched. The decoding helpers are free
 * functions without shared state. The store's one shared item is its database handle, which a
 * mutex guards; Open has to succeed before uploads or reads can work.
 */
#include "service/push/stats_store.h"

#include <json/json.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <zlib.h>

#include <ctime>
#include <memory>
#include <sstream>

namespace vesk::service::push {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes form encoding in a single pass, so an escape that yields '%' or '+' is not decoded again.
// On false, out holds the part decoded so far.
bool FormDecode(const std::string& in, std::string* out) {
    out->clear();
    out->reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            out->push_back(' ');
        } else if (c == '%') {
            // Both hex digits must lie inside the text: "%41" passes with i + 2 = 2 and size 3,
            // while "%4" fails.
            if (i + 2 >= in.size()) return false;
            int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out->push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out->push_back(c);
        }
    }
    return true;
}

bool Base64Decode(const std::string& text, std::string* out, std::string* err) {
    // A form field that was not percent-encoded turns '+' into ' ' on decoding; Base64
    // has no blanks, so a blank is taken back as '+'. Line breaks are skipped.
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c == ' ')
            clean.push_back('+');
        else if (c == '\r' || c == '\n' || c == '\t')
            continue;
        else
            clean.push_back(c);
    }
    // Counted after the line breaks are dropped, because Base64 works in groups of four characters
    // including the '=' padding. Empty content is refused here too.
    if (clean.empty() || clean.size() % 4 != 0) {
        if (err) *err = "content is not Base64 (length " + std::to_string(clean.size()) + ")";
        return false;
    }
    std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                        EVP_ENCODE_CTX_free);
    if (!ctx) {
        if (err) *err = "out of memory";
        return false;
    }
    // Four characters yield at most three bytes, so 8 characters reserve 6 bytes plus 3 spare. The
    // buffer is cut to the true length at the end.
    out->assign(clean.size() / 4 * 3 + 3, '\0');
    EVP_DecodeInit(ctx.get());
    int n = 0, total = 0;
    if (EVP_DecodeUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out->data()), &n,
                         reinterpret_cast<const unsigned char*>(clean.data()),
                         static_cast<int>(clean.size())) < 0) {
        if (err) *err = "content is not Base64";
        return false;
    }
    // The first count must be saved before EVP_DecodeFinal, which overwrites n and writes behind
    // the bytes already decoded.
    total = n;
    if (EVP_DecodeFinal(ctx.get(), reinterpret_cast<unsigned char*>(out->data()) + total, &n) < 0) {
        if (err) *err = "content is not Base64";
        return false;
    }
    total += n;
    out->resize(static_cast<std::size_t>(total));
    return true;
}

bool Gunzip(const std::string& in, std::string* out, std::string* err) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip wrapper, so a bare zlib or deflate
    // stream is refused.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
        if (err) *err = "zlib init failed";
        return false;
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    out->clear();
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof(buf);
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out->append(buf, sizeof(buf) - zs.avail_out);
        // Checked after each chunk, so a small input that expands enormously is stopped at most
        // one 16 KiB buffer past the limit. This early return has to free the inflate state
        // itself.
        if (out->size() > kMaxStatsRecord) {
            inflateEnd(&zs);
            if (err) *err = "record too large after decompression";
            return false;
        }
        // Spare room in the buffer with no input left means the stream was cut short. A full
        // buffer says nothing of the kind, because inflate may still hold output for another
        // round.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            rc = Z_BUF_ERROR;  // input ended before the stream did
            break;
        }
    }
    inflateEnd(&zs);
    // zlib reports the end of the stream after checking the gzip trailer, so a wrong checksum or
    // length fails here as well.
    if (rc != Z_STREAM_END) {
        if (err) *err = "content is not a complete gzip stream";
        return false;
    }
    return true;
}

std::string CompactJson(const Json::Value& v) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    w["emitUTF8"] = true;
    return Json::writeString(w, v);
}

}  // namespace

// Splits on '&' and '=' before decoding, so an escaped %26 or %3D stays part of its value.
// "a=1&&b" gives a = "1" and b = "", and a repeated key keeps its last value. On false, out may
// hold the fields read before the bad escape.
bool ParseFormFields(const std::string& body, std::map<std::string, std::string>* out) {
    out->clear();
    std::size_t pos = 0;
    while (pos <= body.size()) {
        std::size_t end = body.find('&', pos);
        if (end == std::string::npos) end = body.size();
        std::string pair = body.substr(pos, end - pos);
        pos = end + 1;
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string key, value;
        // Without a '=', eq is npos and substr takes the whole pair as the key.
        if (!FormDecode(pair.substr(0, eq), &key)) return false;
        if (eq != std::string::npos && !FormDecode(pair.substr(eq + 1), &value)) return false;
        (*out)[key] = value;
    }
    return true;
}

// Writes to json only once every step has succeeded. The record is parsed and written out anew, so
// its original spacing is lost.
bool DecodeStatsContent(const std::string& base64, std::string* json, std::string* err) {
    std::string gz, text;
    if (!Base64Decode(base64, &gz, err)) return false;
    if (!Gunzip(gz, &text, err)) return false;
    Json::CharReaderBuilder rb;
    rb["collectComments"] = false;
    // Makes the parser refuse further text after the record, such as a second object.
    rb["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
    Json::Value root;
    std::string perr;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &perr) || !root.isObject()) {
        if (err) *err = "record is not a JSON object";
        return false;
    }
    // The application key in the header is a credential of the client build; it is
    // checked by nobody here and not kept.
    if (root.isMember("header") && root["header"].isObject()) root["header"].removeMember("k");
    *json = CompactJson(root);
    return true;
}

StatsStore::~StatsStore() {
    Close();
}

// Calling this on an open store returns true and keeps the current database, whatever path is
// given.
bool StatsStore::Open(const std::string& path, std::string* err) {
    std::lock_guard<std::mutex> lock(mu_);
    if (db_) return true;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        if (err) *err = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        // SQLite usually hands out a handle even when opening fails, and it must still be closed.
        // The message is copied first because it belongs to that handle; closing null does
        // nothing.
        sqlite3_close(db);
        return false;
    }
    // Waits up to 5 seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(db, 5000);
    const char* schema =
        "CREATE TABLE IF NOT EXISTS stats_record ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " received_at INTEGER NOT NULL,"
        " product TEXT NOT NULL,"
        " record TEXT NOT NULL)";
    char* msg = nullptr;
    if (sqlite3_exec(db, schema, nullptr, nullptr, &msg) != SQLITE_OK) {
        if (err) *err = std::string("cannot create the statistics table: ") + (msg ? msg : "");
        sqlite3_free(msg);
        sqlite3_close(db);
        return false;
    }
    // Set only after the table exists, so the other methods cannot meet a half-prepared database.
    db_ = db;
    return true;
}

// Resetting the handle makes a second call harmless, including the one from the destructor, and
// allows a later Open.
void StatsStore::Close() {
    std::lock_guard<std::mutex> lock(mu_);
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

bool StatsStore::IsOpen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return db_ != nullptr;
}

// Checks the size before any decoding work is done. A missing "p" is accepted and stored as an
// empty product, while missing or empty "content" is refused.
bool StatsStore::StoreUpload(const std::string& formBody, std::string* err) {
    if (formBody.size() > kMaxStatsBody) {
        if (err) *err = "upload too large";
        return false;
    }
    std::map<std::string, std::string> fields;
    if (!ParseFormFields(formBody, &fields)) {
        if (err) *err = "malformed form body";
        return false;
    }
    auto content = fields.find("content");
    if (content == fields.end() || content->second.empty()) {
        if (err) *err = "upload without content";
        return false;
    }
    std::string json;
    if (!DecodeStatsContent(content->second, &json, err)) return false;
    std::string product = fields.count("p") ? fields["p"] : std::string();

    // Taken after decoding, so slow decompression does not hold up other users of the store. The
    // handle must be tested under this lock, since Close may run in between.
    std::lock_guard<std::mutex> lock(mu_);
    if (!db_) {
        if (err) *err = "statistics store is not open";
        return false;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO stats_record(received_at, product, record) VALUES(?, ?, ?)", -1,
                           &st, nullptr) != SQLITE_OK) {
        if (err) *err = sqlite3_errmsg(db_);
        return false;
    }
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(std::time(nullptr)));
    sqlite3_bind_text(st, 2, product.data(), static_cast<int>(product.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    // An INSERT returns no rows, so success is SQLITE_DONE. The error text is fetched before
    // finalize, while it still describes this step.
    bool ok = sqlite3_step(st) == SQLITE_DONE;
    if (!ok && err) *err = sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return ok;
}

// The inner query picks the newest rows and the outer one restores arrival order: with ids 1 to 5
// and limit 2 it picks 5 and 4, then returns 4 and 5.
bool StatsStore::Read(std::vector<StatsRecord>* out, std::string* err, int limit) const {
    out->clear();
    std::lock_guard<std::mutex> lock(mu_);
    if (!db_) {
        if (err) *err = "statistics store is not open";
        return false;
    }
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "SELECT id, received_at, product, record FROM"
        " (SELECT * FROM stats_record ORDER BY id DESC LIMIT ?) ORDER BY id";
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
        if (err) *err = sqlite3_errmsg(db_);
        return false;
    }
    // SQLite takes a negative LIMIT as no limit at all, so it is turned into 0, which returns no
    // rows.
    sqlite3_bind_int(st, 1, limit < 0 ? 0 : limit);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        StatsRecord r;
        r.id = sqlite3_column_int64(st, 0);
        r.receivedAt = sqlite3_column_int64(st, 1);
        auto text = [&](int col) {
            // The text is fetched before its byte count, because fetching may convert the value
            // and change its size. The pointer lasts only until the next step, hence the copy.
            const unsigned char* p = sqlite3_column_text(st, col);
            return p ? std::string(reinterpret_cast<const char*>(p),
                                   static_cast<std::size_t>(sqlite3_column_bytes(st, col)))
                     : std::string();
        };
        r.product = text(2);
        r.json = text(3);
        out->push_back(std::move(r));
    }
    // The loop also ends on an error. In that case false is returned, and the rows read up to then
    // remain in out.
    bool ok = rc == SQLITE_DONE;
    if (!ok && err) *err = sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return ok;
}

}  // namespace vesk::service::push
