/*
 * Sends the replies a pass has gathered in a single batch call, reporting each failed send, and
 * copies out the replies a judge left unread.
 */
#include "endpoint/FlowReplies.h"

namespace relvane {

void FlowReplies::Flush() {
    if (!Batch.HasQueued()) return;
    const std::span<SendSlot> sends = Batch.TakeQueued();
    ClientSide.ListeningFor(Client).SendBatch(sends, Client);
    // Each slot the batch call marks with a negative Sent is reported to the owner with that
    // slot's own error.
    for (const SendSlot& send : sends)
        if (send.Sent < 0) Owner.ClientSendFailed(Client, send.Error);
}

std::vector<HeldDatagram> FlowReplies::TakeUnread() {
    std::vector<HeldDatagram> unread;
    // Starts after the judged slot, since Serve advanced Next before judging, and leaves Next at
    // Received so that Serve's loop ends once the judge returns.
    for (; Next < Received; ++Next) {
        const ReceiveSlot& slot = Batch.Slot(Next);
        if (slot.Length < 0) continue;  // a failed receive holds nothing
        unread.push_back({slot.Source, std::vector<uint8_t>(slot.Buffer, slot.Buffer + slot.Length)});
    }
    return unread;
}

}  // namespace relvane
