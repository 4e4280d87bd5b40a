// One entry of the transfer lists as the engine hands it to the user interface.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

enum SyncItemKind : int32_t {
    kSyncItemFinished = 2,
    kSyncItemUpload = 3,
    kSyncItemError = 4,
    kSyncItemDownload = 5,
};

// A 64-bit number kept as two 32-bit words, the low one first.
struct SplitInt64 {
    int32_t low = 0;
    int32_t high = 0;

    void Set(int64_t value) {
        const uint64_t v = static_cast<uint64_t>(value);
        low = static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFFu));
        high = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
    }
    int64_t Value() const {
        return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(low)) |
                                    (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32));
    }
};

struct SyncItemRecord {
    WString path;
    WString name;
    int32_t kind = 0;  // SyncItemKind; 0 in a download tip item
    int64_t size = 0;
    int32_t percent = 0;
    int32_t flag = 0;
    int64_t time = 0;
    // The node's identity: filled in a download tip item, empty or zero in the task lists.
    WString fileHash;
    SplitInt64 nid;  // the node's ids as numbers (0 for an empty text)
    SplitInt64 eid;
    uint8_t isShare = 0;
    WString shareZid;
    WString zid;
    WString owner;
    WString shareName;
    int32_t nodeKind = 0;
    SplitInt64 field33;  // the node's text field 33 as a number
    uint8_t trailing = 0;
    uint8_t word36 = 0;
    // From the node: the transfer direction and the meta-refused mark.
    int32_t direction = 0;
    int32_t metaRefused = 0;
};
