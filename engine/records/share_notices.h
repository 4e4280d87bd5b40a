// Payload records of the notifications that answer the user's folder listing, share,
// link, enterprise-list and share-expiry requests. Each is valid only during the call.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/types.h"
#include "protocol/reply/records.h"

// Notification 104: the folders of one cloud folder and their sync states.
struct DirListEntry {
    WString name;
    int32_t syncState = 0;  // 0 not synced, 1 synced, 2 partly synced
    int32_t isShare = 0;
    int32_t folder = 0;
};
struct DirListNotice {
    std::vector<DirListEntry> entries;
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    int32_t errorClass = 0;
    int32_t errorCode = 0;
    WString empty;
    WString path;  // "\" separators, leading "\"
};

// One expiry choice of notification 115: desc holds at most 19 characters, zero-filled.
struct ShareExpiryChoice {
    int32_t selected = 0;
    char16_t desc[20] = {};
    int32_t id = 0;
};

// Notification 115: a share link (or its failure).
struct ShareCreateNotice {
    uint32_t clientContext = 0;
    int32_t errorClass = 0;
    int32_t errorCode = 0;
    WString message, name, description, linkurl, shorturl, password, expire, empty;
    int32_t created = 0;  // 1 for Share.createShare
    int32_t expireDayCount = 0;
    WString renewTips;
    ShareExpiryChoice* choices = nullptr;
    int32_t choiceCount = 0;
};

// Notification 116: a cancelled share.
struct ShareCancelNotice {
    uint32_t sequence = 0;
    int32_t errorClass = 0;
    int32_t errorCode = 0;
    WString message, target, empty;
};

// Notification 117: a share password switched.
struct SharePasswordNotice {
    uint32_t sequence = 0;
    int32_t errorClass = 0;
    int32_t errorCode = 0;
    WString message, shorturl, password, empty;
};

// Notification 118: a link sent by text message or mail.
struct SendLinkNotice {
    uint32_t sequence = 0;
    int32_t errorClass = 0;
    int32_t errorCode = 0;
    int32_t retstatus = 0;
    WString message, empty;
};

// Notification 119: the account's enterprises.
struct EnterpriseListNotice {
    uint32_t sequence = 0;
    int32_t errorClass = 0;
    int32_t errorCode = 0;
    WString message;
    std::vector<EnterpriseEntry> entries;
};

// Notification 123: a share's new expiry.
struct ShareExpireNotice {
    WString renewTips, expire, message, shorturl;
    int32_t expireDayCount = 0;
};
