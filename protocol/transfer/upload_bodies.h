// What the upload runners put into their three requests: the compare of the block list
// (Upload.request), one block (Upload.block) and a whole small file (Upload.uploadFile):
// the parameters that travel in the Cookie header (in this order), the form fields and the
// body, plus the encryption of a body that goes over plain HTTP.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/reply/records.h"
#include "protocol/sign/sign_request.h"
#include "protocol/transfer/block_codec.h"

struct UploadRequestParts {
    CSignRequest params;
    std::map<std::string, std::string> form;  // narrow name -> narrow value
    std::string body;                         // bytes of the file part "file"
};

// The compare body: {"request":{"block_info":[{"bhash":..,"bidx":..,"boffset":"..","bsize":..},..]}}
// in the JSON writer's compact form with a final line feed; "boffset" is decimal text.
std::string BuildUploadRequestBody(const std::vector<BlockEntry>& blocks);

// The item's cloud path as the form field "fname" carries it: '\' and "//" become '/', UTF-8.
std::string UploadFormName(const WString& cloudPath);

// Upload.request: fsize, fhash, fctime, fmtime, fattr, tk; form "fname"; the compare body.
// Never encrypted.
UploadRequestParts MakeCompareRequest(const CloudNode& item, const std::vector<BlockEntry>& blocks,
                                      const WString& token);

struct UploadBlockParams {
    WString tid;        // upload task id
    WString hash;       // block hash
    uint32_t size = 0;  // uncompressed size
    uint32_t index = 0;
    uint64_t offset = 0;
    std::string body;  // compressed or plain block bytes
    bool zip = false;  // body is compressed
};

// Upload.block: tid, bhash, bidx, boffset, bsize, q, t, and with zip "compress" = "1" and
// "compress_size" = body length; no form fields.
UploadRequestParts MakeBlockRequest(const UploadBlockParams& block, std::string_view q, std::string_view t);
// The same, taking over the block's body instead of copying it.
UploadRequestParts MakeBlockRequest(UploadBlockParams&& block, std::string_view q, std::string_view t);

// Upload.uploadFile: the compare's parameters, with zip "compress" and "compress_size";
// form "fname"; the whole (maybe compressed) content as body.
UploadRequestParts MakeFileRequest(const CloudNode& item, const WString& token, std::string body, bool zip);

// For a block or whole-file body over plain HTTP: encrypts the body into out and adds
// "encrypt" = "2" to the parameter copy. Returns the encrypted length; 0 or negative when
// nothing was encrypted (empty body, no buffer, no usable key): such a request must not go.
int EncryptBody(CSignRequest& params, const TransferKey& key, std::string_view body, std::string& out);
