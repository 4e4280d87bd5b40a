// TextSlots: the texts of many compact records (the row index, the local scan list) in a few
// large blocks, each record's bytes found by a 32-bit position: the block's slot in the bits
// above Shift, the offset in the block below. A record longer than a block takes a block of
// its own over as many slots as it spans; a record of UTF-16 texts starts at an even offset.
// Positions grow with each record added, so they also tell records apart by their order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/base/types.h"

// Whether every unit of the text is below 256, so that it can be kept one byte a unit.
inline bool FitsOneByteUnits(WStringView text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x100; });
}

// Writes the text at out, one byte a unit or as UTF-16, and moves out past it.
inline void PutTextUnits(uint8_t*& out, WStringView text, bool wide) {
    if (wide) {
        std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
        out += text.size() * sizeof(char16_t);
    } else {
        for (const char16_t c : text) *out++ = static_cast<uint8_t>(c);
    }
}

template <size_t Shift>
class TextSlots {
public:
    static constexpr size_t kBlockBytes = size_t{1} << Shift;
    static constexpr size_t kSlots = size_t{1} << (32 - Shift);

    // Room for a record of `bytes` (at least 1; at an even offset when `wide`), its position
    // in `position`. Throws std::length_error(what) once the positions cannot reach further.
    uint8_t* Append(size_t bytes, bool wide, uint32_t& position, const char* what) {
        size_t at = wide ? (used_ + 1) & ~size_t{1} : used_;
        size_t slot = blocks_.size() - 1;
        if (blocks_.empty() || at + bytes > room_) {
            const size_t slots = std::max<size_t>(1, (bytes + kBlockBytes - 1) / kBlockBytes);
            if (blocks_.size() + slots > kSlots) throw std::length_error(what);
            room_ = slots == 1 ? kBlockBytes : bytes;
            slot = blocks_.size();
            blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(room_));
            blocks_.resize(slot + slots);
            at = 0;
        }
        position = static_cast<uint32_t>(slot << Shift | at);
        used_ = at + bytes;
        return blocks_[slot].get() + at;
    }

    const uint8_t* At(uint32_t position) const {
        return blocks_[position >> Shift].get() + (position & (kBlockBytes - 1));
    }

    // Gives back the blocks before the one the position lies in (blocks are filled in order,
    // so they hold earlier records only; those may no longer be read).
    void ReleaseBefore(uint32_t position) {
        for (; released_ < (position >> Shift); ++released_) blocks_[released_].reset();
    }

    void clear() {
        blocks_.clear();
        used_ = room_ = released_ = 0;
    }

private:
    std::vector<std::unique_ptr<uint8_t[]>>
        blocks_;           // one per slot (empty for the slots a long record spans)
    size_t used_ = 0;      // bytes of the last block
    size_t room_ = 0;      // size of the last block
    size_t released_ = 0;  // slots given back, from the first
};
