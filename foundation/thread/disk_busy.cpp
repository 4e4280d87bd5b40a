#include "foundation/thread/disk_busy.h"

#include <memory>

#include "platform/sysinfo/sysinfo.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"

DWORD DiskBusyMonitor(DiskBusyRecord* record) {
    if (!record || !record->stopEvent) return 0;
    std::unique_ptr<DiskBusySampler> query;  // opened the first time the sampler is enabled
    while (WaitForSingleObject(record->stopEvent, 1000) == WAIT_TIMEOUT) {
        if (!record->enabled.load()) {
            // A rate needs two samples taken while enabled: start afresh next time.
            if (query) query->Reset();
            record->lastValue = 0;
            continue;
        }
        if (!query) query = std::make_unique<DiskBusySampler>(record->diskstats, record->blockDir);
        record->lastValue = query->SampleAt(GetTickCount64());
        record->samples.fetch_add(1);
    }
    return 0;
}
