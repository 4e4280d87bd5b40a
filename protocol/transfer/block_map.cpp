/*
 * Remembers where full blocks lie on disk, by hash, and names a file only after checking that it
 * still exists.
 */
#include "protocol/transfer/block_map.h"

#include "foundation/util/util.h"
#include "protocol/transfer/block_list.h"

void BlockMap::Add(const WString& hash, uint32_t size, uint64_t offset, const WString& tempPath,
                   const WString& localPath) {
    if (size != kTransferBlockSize) return;
    map_.try_emplace(hash, Location{offset, tempPath, localPath});
}

bool BlockMap::Find(const WString& hash, uint64_t& offset, WString& path) const {
    auto it = map_.find(hash);
    if (it == map_.end()) return false;
    const Location& where = it->second;
    if (!where.tempPath.empty() && Util::PathExists(where.tempPath)) {
        path = where.tempPath;
    } else if (!where.localPath.empty() && Util::PathExists(where.localPath)) {
        path = where.localPath;
    } else {
        return false;
    }
    // Reached only when a file was found, so a false result leaves offset and path untouched. The
    // one offset serves both files.
    offset = where.offset;
    return true;
}
