/*
 * Assembles the parameters, form fields and body of the compare, block and whole-file uploads.
 * Each Make function returns one UploadRequestParts that owns its body and can be handed to a
 * runner. EncryptBody is separate: it works on finished parameters and a finished body.
 */
#include "protocol/transfer/upload_bodies.h"

#include <json/json.h>

#include "platform/text/text.h"

namespace {

void AddFileParams(CSignRequest& params, const CloudNode& item, const WString& token) {
    params.AddUInt64("fsize", static_cast<uint64_t>(item.size));
    params.AddW(u"fhash", item.fileHash);
    params.AddUInt("fctime", item.ctime);
    params.AddUInt("fmtime", item.mtime);
    params.AddUInt("fattr", item.attribute);
    params.AddW(u"tk", token);
}

// bodyLength is the length after compression, so callers set the body first and pass its size.
// Without zip neither parameter appears.
void AddZipParams(CSignRequest& params, bool zip, size_t bodyLength) {
    if (!zip) return;
    params.AddA("compress", "1");
    params.AddUInt("compress_size", static_cast<uint32_t>(bodyLength));
}

}  // namespace

std::string BuildUploadRequestBody(const std::vector<BlockEntry>& blocks) {
    Json::Value list(Json::arrayValue);
    for (const BlockEntry& block : blocks) {
        Json::Value entry(Json::objectValue);
        entry["bhash"] = WideToUtf8(block.hash);
        entry["bidx"] = Json::UInt(block.index);
        // Written from a 64-bit value as text, since an offset can exceed what the 32-bit
        // Json::UInt of the other numbers holds.
        entry["boffset"] = std::to_string(static_cast<int64_t>(block.offset));
        entry["bsize"] = Json::UInt(block.size);
        list.append(std::move(entry));
    }
    Json::Value request(Json::objectValue);
    request["block_info"] = std::move(list);
    Json::Value root(Json::objectValue);
    root["request"] = std::move(request);
    Json::FastWriter writer;
    return writer.write(root);
}

std::string UploadFormName(const WString& cloudPath) {
    WString path;
    path.reserve(cloudPath.size());
    for (char16_t c : cloudPath) {
        // The backslash is turned before the duplicate test, so mixed runs collapse too: "a\/b//c"
        // gives "a/b/c".
        if (c == u'\\') c = u'/';
        if (c == u'/' && !path.empty() && path.back() == u'/') continue;
        path.push_back(c);
    }
    return WideToUtf8(path);
}

UploadRequestParts MakeCompareRequest(const CloudNode& item, const std::vector<BlockEntry>& blocks,
                                      const WString& token) {
    UploadRequestParts parts;
    parts.body = BuildUploadRequestBody(blocks);
    AddFileParams(parts.params, item, token);
    parts.form["fname"] = UploadFormName(item.path);
    return parts;
}

UploadRequestParts MakeBlockRequest(const UploadBlockParams& block, std::string_view q, std::string_view t) {
    UploadBlockParams copy = block;
    // The move selects the overload that takes over the body; passing the named copy plainly would
    // call this function again without end.
    return MakeBlockRequest(std::move(copy), q, t);
}

UploadRequestParts MakeBlockRequest(UploadBlockParams&& block, std::string_view q, std::string_view t) {
    UploadRequestParts parts;
    parts.body = std::move(block.body);
    parts.params.AddW(u"tid", block.tid);
    parts.params.AddW(u"bhash", block.hash);
    parts.params.AddUInt("bidx", block.index);
    parts.params.AddUInt64("boffset", block.offset);
    parts.params.AddUInt("bsize", block.size);
    parts.params.AddA("q", q);
    parts.params.AddA("t", t);
    // The size comes from parts.body because block.body was moved from above.
    AddZipParams(parts.params, block.zip, parts.body.size());
    return parts;
}

UploadRequestParts MakeFileRequest(const CloudNode& item, const WString& token, std::string body, bool zip) {
    UploadRequestParts parts;
    parts.body = std::move(body);
    AddFileParams(parts.params, item, token);
    AddZipParams(parts.params, zip, parts.body.size());
    parts.form["fname"] = UploadFormName(item.path);
    return parts;
}

int EncryptBody(CSignRequest& params, const TransferKey& key, std::string_view body, std::string& out) {
    const int n = EncryptTransferBody(key, body.data(), body.size(), out);
    // Added only after success, so the parameters never announce an encryption that did not
    // happen.
    if (n > 0) params.AddA("encrypt", "2");
    return n;
}
