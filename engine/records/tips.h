// Tip records the engine hands to the user interface during a notification. They live on
// the engine thread's stack for the call; the receiver copies what it keeps.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/records/sync_item_record.h"
#include "platform/base/types.h"

class BASE_TIPS {
public:
    BASE_TIPS() = default;
    BASE_TIPS(const BASE_TIPS&) = default;
    BASE_TIPS& operator=(const BASE_TIPS&) = default;
    virtual ~BASE_TIPS() = default;

    WString path;  // the path the tip is about
    WString text;  // a second text
};

// A file larger than the account's limit.
class FILEBIG_TIPS : public BASE_TIPS {
public:
    FILEBIG_TIPS() = default;
    FILEBIG_TIPS(const FILEBIG_TIPS&) = default;
    FILEBIG_TIPS& operator=(const FILEBIG_TIPS&) = default;
    ~FILEBIG_TIPS() override = default;

    int64_t fileSize = 0;
    int64_t sizeLimit = 0;
};

// Files downloaded or deleted locally since the last tip.
class LOCAL_TIPS : public BASE_TIPS {
public:
    LOCAL_TIPS() = default;
    LOCAL_TIPS(const LOCAL_TIPS&) = default;
    LOCAL_TIPS& operator=(const LOCAL_TIPS&) = default;
    ~LOCAL_TIPS() override = default;

    int32_t deletedCount = 0;
    int32_t downloadedCount = 0;
    std::vector<SyncItemRecord> items;
    int32_t trailing = 0;
};

// A transfer the service refused for one file (notification 124). Zero-filled before use.
struct FileErrorNotice {
    int32_t serverCode;
    char16_t message[200];
    char16_t path[2048];
    int32_t fromDownload;  // 1 download, 0 upload
};
static_assert(sizeof(FileErrorNotice) == 4 + 400 + 4096 + 4, "FileErrorNotice layout");
