// Reply parsing: turns a reply body into the command's error class, errno, message and
// reply record. Commands 31, 41, 118, 119, 121, 122, 133, 365 and 366 answer in JSON, all
// others in XML. A body that is empty, garbage, cut short, not UTF-8 or oversized never
// crashes: it gives class 22 (ServerProtocol) with errno 60000, or 60001 where the command
// is worth sending again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/types.h"
#include "protocol/cmd/cmd_error.h"
#include "protocol/reply/records.h"

class CSignRequest;
class ServerAddrRegistry;

// What a parser reads besides the body.
struct ReplyInput {
    int32_t command = 0;
    const char* body = nullptr;
    size_t length = 0;
    WString serverAddr;                           // for log lines
    std::string url;                              // for log lines
    std::string dateHeader;                       // the "Date" header (command 5)
    uint64_t transferSize = 0;                    // bytes on the wire (log lines of 15 and 16)
    const CSignRequest* requestParams = nullptr;  // the request's own parameters (118, 119)
    std::string storedZid;                        // the settings store's account id (command 2)
    ServerAddrRegistry* registry = nullptr;       // addresses of 1, 30 and 40
    EnterpriseList* enterprises = nullptr;        // command 100; the process list when null
    WString dumpFolder;                           // protocol dump folder; empty: no dump
    // Called for a user detail (4, 8) with a non-empty "public_popup_window", with at most
    // its first 259 characters, before the record is stored.
    std::function<void(const WString&)> onPopupWindow;
};

struct ReplyOutcome {
    int32_t errorClass = CmdErrorOk;
    int32_t errNo = 0;
    WString errMsg;
    // The command's record for a class-0 reply (null for commands without one). Command 2
    // yields a LoginRecord; a class-0 reply to command 3 means the login values are cleared.
    std::unique_ptr<ReplyRecord> record;
};

bool IsJsonReplyCommand(int32_t command);

// The parser the command's reply format asks for.
ReplyOutcome ParseReply(const ReplyInput& input);
ReplyOutcome ParseXmlReply(const ReplyInput& input);
ReplyOutcome ParseJsonReply(const ReplyInput& input);

// Commands whose replies hold secrets (login values, share passwords, jump tickets): never
// dumped nor logged with their body.
bool IsSecretReplyCommand(int32_t command);

// Writes the body to "<folder>/<method name><extension>" (mode 0600); false on failure or
// for a secret-bearing command.
bool WriteProtocolDump(const WString& folder, int32_t command, const char16_t* extension, const char* body,
                       size_t length);

// Upper bound of the element nesting of an XML text (deeper texts are refused before
// parsing, as the parser's recursion follows the nesting).
size_t XmlNestingBound(const char* text);
inline constexpr size_t kMaxXmlNesting = 256;
// Largest block count a compare reply may announce (a 4 TiB file in 512 KiB blocks).
inline constexpr int32_t kMaxReplyBlocks = 8388608;
