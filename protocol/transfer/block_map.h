// BlockMap: the engine-wide index of full blocks already on this disk during one burst of
// transfers, so a download can copy a block from another file instead of fetching it.
// Engine thread only.
#pragma once

#include <cstdint>
#include <map>

#include "platform/base/types.h"

class BlockMap {
public:
    struct Location {
        uint64_t offset = 0;
        WString tempPath;
        WString localPath;
    };

    // Only full blocks (524288 bytes) are kept; a known hash keeps its first location.
    void Add(const WString& hash, uint32_t size, uint64_t offset, const WString& tempPath,
             const WString& localPath);
    // The block's offset and the file that holds it: the temporary file while it exists,
    // else the final file when that exists; false when the hash is unknown or neither file
    // is there.
    bool Find(const WString& hash, uint64_t& offset, WString& path) const;
    // Empties the index (when the engine runs out of transfer work).
    void Reset() { map_.clear(); }
    // Empties the index as the engine ends.
    void Clear() { map_.clear(); }
    size_t Count() const { return map_.size(); }

private:
    std::map<WString, Location> map_;
};
