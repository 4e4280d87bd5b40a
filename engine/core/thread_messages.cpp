/*
 * Copies a path into a terminated heap buffer that a thread message can carry.
 */
#include "engine/core/thread_messages.h"

std::unique_ptr<char16_t[]> MakePathCopy(WStringView path) {
    auto copy = std::make_unique<char16_t[]>(path.size() + 1);
    for (size_t i = 0; i < path.size(); ++i) copy[i] = path[i];
    copy[path.size()] = 0;
    return copy;
}
