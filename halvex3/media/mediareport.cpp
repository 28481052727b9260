#include "media/mediareport.h"

#include <mutex>
#include <utility>

namespace {

struct ReporterSlot {
    std::mutex lock;
    std::shared_ptr<IMediaReporter> reporter;
};

// Never destroyed: the receiver may be removed while statics are torn down.
ReporterSlot& Slot()
{
    static auto* slot = new ReporterSlot;
    return *slot;
}

} // namespace

void SetMediaReporter(std::shared_ptr<IMediaReporter> reporter)
{
    ReporterSlot& slot = Slot();
    std::shared_ptr<IMediaReporter> old;
    {
        std::lock_guard lock(slot.lock);
        old = std::exchange(slot.reporter, std::move(reporter));
    }
    // The old receiver ends (if this was its last holder) outside the lock.
}

void ReportDecodeError(int port, int errorCode)
{
    ReporterSlot& slot = Slot();
    std::shared_ptr<IMediaReporter> reporter;
    {
        std::lock_guard lock(slot.lock);
        reporter = slot.reporter;
    }
    if (reporter)
        reporter->DecodeError(port, errorCode);
}
