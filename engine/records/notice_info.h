// A notice for the notice window (notification 125).
#pragma once

#include <cstdint>
#include <map>

#include "platform/base/types.h"

struct NoticeInfo {
    uint32_t id = 0;
    WString title;
    WString content;
    WString buttonName;
    WString buttonColor;
    int32_t jumpType = 0;
    int32_t windowType = 0;
    int32_t windowSize = 0;
    WString devType;
    WString jumpUrl;
    // Display scale text ("1", "1.5", "2", "2.5", "3") to image address.
    std::map<WString, WString> images;

    NoticeInfo() = default;
    NoticeInfo(const NoticeInfo&) = default;
    NoticeInfo& operator=(const NoticeInfo&) = default;
    ~NoticeInfo() = default;
};
