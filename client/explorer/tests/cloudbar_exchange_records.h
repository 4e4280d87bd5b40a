// The records both sides of the two-process cloud-bar test send, built the same way in
// each process, so that the receiver can compare what it got byte for byte.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "client/explorer/cloudbar_protocol.h"

namespace cloudbar::exchange {

inline uint32_t Hash(const void* data, uint64_t size) {
    uint32_t h = 2166136261u;
    for (uint64_t i = 0; i < size; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 16777619u;
    return h;
}

inline CloudBarAccountHeader Account() {
    return {u"1000", u"Acme"};
}

// What the module side (a companion and its context menu) sends to the host.
inline std::vector<std::pair<uint32_t, Bytes>> ToHost(uint64_t companion) {
    CloudBarCreateParam create;
    create.notifyWindow = companion;
    create.zid = u"1000";
    create.eid = u"Acme";
    create.userName = u"张三";
    create.enterpriseName = u"Acme 企业";
    create.manual = 1;
    create.parentWindow = 0x7654321;
    const std::vector<WString> paths{u"/home/u/Vesk/文档/a.txt", u"/home/u/Vesk/b"};
    return {
        {CLOUDBAR_CREATE, BuildCreateParam(create, Side::Module)},
        {CLOUDBAR_CREATE_EX, BuildCreateParam(create, Side::Module)},
        {CLOUDBAR_MOVE, BuildMove({Account(), companion, 1, 2, 1001, 42}, Side::Module)},
        {CLOUDBAR_COMMAND, BuildCommand({Account(), CLOUDBAR_CMD_EXPLORER_QUIT, 0})},
        {CLOUDBAR_SELECTION_COUNT, BuildSelectionCount({Account(), companion, 3}, Side::Module)},
        {CLOUDBAR_SELECTION, BuildSelectionList({Account(), companion, paths}, Side::Module)},
        {CLOUDBAR_SHARE, BuildShareList({companion, paths}, Side::Module)},
        {CLOUDBAR_SYNC_PATHS, BuildSizedPathList(paths)},
        {CLOUDBAR_UPLOAD_FIRST, BuildSizedPathList(paths)},
        {CLOUDBAR_FILE_HISTORY, BuildFileHistory(u"/home/u/Vesk/文档/a.txt")},
        {CLOUDBAR_SELECTION_FLAG, BuildSelectionFlag(true)},
        {CLOUDBAR_OPEN_WEB, Bytes{}},
        {CLOUDBAR_OPEN_RECYCLE, Bytes{}},
    };
}

// What the host sends to the companions.
inline std::vector<std::pair<uint32_t, Bytes>> ToCompanions(uint64_t host, uint64_t bar) {
    return {
        {CLOUDBAR_BAR_CREATED, BuildWindowRecord({Account(), bar}, Side::Host)},
        {CLOUDBAR_HIDE, BuildHideShow({Account(), 0})},
        {CLOUDBAR_SHOW, BuildHideShow({Account(), 1})},
        {CLOUDBAR_HOST_CREATED, BuildAccountHeader(Account())},
        {CLOUDBAR_COMMAND, BuildCommand({Account(), CLOUDBAR_CMD_SET_HEIGHT, 36})},
        {CLOUDBAR_SHARE_SELECTION, BuildWindowRecord({Account(), host}, Side::Host)},
        {CLOUDBAR_PING, BuildPing({host, 0}, Side::Host)},
    };
}

}  // namespace cloudbar::exchange
