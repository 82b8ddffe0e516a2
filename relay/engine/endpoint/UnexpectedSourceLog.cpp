#include "endpoint/UnexpectedSourceLog.h"

namespace relvane {

bool UnexpectedSourceLog::ShouldLog(const SocketAddress& source, Clock::time_point now) {
    Entry* free = nullptr;
    for (Entry& entry : Entries) {
        const bool recent = entry.Used && now - entry.LoggedAt < Interval;
        if (recent && entry.Source == source) return false;
        if (!recent && free == nullptr) free = &entry;
    }
    // Every place holds a source logged within the minute: this one waits.
    if (free == nullptr) return false;
    *free = Entry{source, now, true};
    return true;
}

}  // namespace relvane
