// The change queue as the tests compare it: one line per item in execution order.
#pragma once

#include <string>
#include <vector>

#include "engine/changes/change_queue.h"
#include "platform/text/text.h"

// "kind dir|file node-path[<second-path]" per item.
inline std::vector<std::string> QueueLines(const ChangeQueue& queue) {
    std::vector<std::string> out;
    for (const ChangeItem& i : queue.Items()) {
        std::string s = WideToUtf8(FileEventKindName(i.kind)) + (i.IsFolder() ? " dir " : " file ") +
                        WideToUtf8(i.node.Path());
        if (!i.SecondPath().empty()) s += "<" + WideToUtf8(i.SecondPath());
        out.push_back(s);
    }
    return out;
}
