/*
 * Sends every loop a numbered beat only once each loop has stored the previous number.
 */
#include "status/LoopHeartbeat.h"

namespace relvane {

LoopHeartbeat::LoopHeartbeat(EventLoopPool& loops)
    : Loops(loops), Answered(std::make_shared<std::vector<std::atomic<uint64_t>>>(loops.Size())) {}

bool LoopHeartbeat::Beat() {
    for (const std::atomic<uint64_t>& answered : *Answered)
        if (answered.load() != Sent) return false;
    // A stalled loop keeps Sent unchanged, so each later call returns false.
    ++Sent;
    for (size_t i = 0; i < Answered->size(); ++i)
        Loops.Loop(i).Queue([answered = Answered, i, beat = Sent] { (*answered)[i].store(beat); });
    return true;
}

}  // namespace relvane
