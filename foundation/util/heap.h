// The process heap between the engine's large passes.
#pragma once

// Gives the free pages of every malloc heap back to the system. A pass over a large tree
// (a scan, the compare, a full queue) leaves its memory free but resident in holes that the
// allocator does not return by itself; called when such a pass is over, the next one starts
// from what is in use instead of from the last one's high-water mark. Takes a few
// milliseconds for a heap of a hundred megabytes; call it at the ends of passes, not per item.
void ReleaseFreeHeap();
