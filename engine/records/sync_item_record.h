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

struct SyncItemRecord {
    WString path;
    WString name;
    int32_t kind = 0;
    int64_t size = 0;
    int32_t percent = 0;
    int32_t flag = 0;
    int64_t time = 0;
    // Fields the engine leaves empty or zero.
    WString text1;
    int32_t word1 = 0, word2 = 0, word3 = 0, word4 = 0;
    uint8_t byte1 = 0;
    WString text2, text3, text4, text5;
    int32_t word5 = 0, word6 = 0, word7 = 0;
    uint8_t byte2 = 0, byte3 = 0;
    // From the node: the transfer direction and the meta-refused mark.
    int32_t direction = 0;
    int32_t metaRefused = 0;
};
