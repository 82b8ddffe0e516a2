#pragma once
// The replies waiting on a flow's socket, read in one wake-up. Those that go
// to the flow's client as they came are gathered and sent together, in as
// few calls as the system allows; any other one (a hand-over, a rewrite, a
// line to log) is copied into the client side's reply buffer and handed to
// the caller, after what was gathered before it has gone, so the client
// gets every reply in the order the server sent them.
//
// Threads: its listener's loop thread only; made and destroyed with the
// listener.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SocketAddress.h"
#include "endpoint/DatagramBatch.h"
#include "endpoint/HeldDatagram.h"
#include "endpoint/ListenerClientSide.h"
#include "endpoint/ListenerFlowTable.h"
#include "endpoint/RelayEndpoint.h"
#include "family/ClientFamily.h"

namespace relvane {

class FlowReplies {
public:
    FlowReplies(RelayEndpoint& owner, ListenerClientSide& clientSide, const ClientFamily& family, size_t bufferSize)
        : Owner(owner), ClientSide(clientSide), Family(family), Batch(bufferSize) {}

    // Every reply waiting on flow's socket. passesUnread(flow, slot) is asked
    // of each: true sends it on to the flow's client as it came (counted as
    // taken from the server); false hands it to judge(flow, slot), received
    // into the reply buffer. A reply that ends the flow ends the pass.
    template <class PassesUnread, class Judge>
    void Serve(ListenerFlowTable& table, ListenerFlow& flow, PassesUnread&& passesUnread, Judge&& judge);

    // Sends the replies gathered so far: before a log line, so lines come in
    // the order of the datagrams.
    void Flush();
    // Within judge: the replies of this pass after the one judged, which the
    // caller takes over (a hand-over gives them to the connection that takes
    // the flow's socket); the pass ends with the one judged.
    std::vector<HeldDatagram> TakeUnread();

private:
    RelayEndpoint& Owner;
    ListenerClientSide& ClientSide;
    const ClientFamily& Family;
    DatagramBatch Batch;  // one flow's replies of one pass
    size_t Received = 0;  // slots of the pass
    size_t Next = 0;      // the first slot not yet looked at
    SocketAddress Client;  // where the gathered replies go
};

template <class PassesUnread, class Judge>
void FlowReplies::Serve(ListenerFlowTable& table, ListenerFlow& flow, PassesUnread&& passesUnread, Judge&& judge) {
    const uint64_t id = flow.Id;
    Received = flow.ServerSocket->ReceiveBatch(Batch.FreshSlots());
    Client = flow.Client;
    ListenerFlow* current = &flow;
    DatagramBuffer& buffer = ClientSide.ReplyBuffer();
    for (Next = 0; Next < Received && current;) {
        const size_t i = Next++;
        const ReceiveSlot& slot = Batch.Slot(i);
        if (slot.Length >= 0 && passesUnread(*current, slot)) {
            Owner.AcceptFromServer(slot, true);
            Batch.QueueOutgoing(i, static_cast<size_t>(slot.Length), Family.PrefixLength());
            continue;
        }
        ReceiveSlot copy{buffer.Datagrams(), buffer.Capacity(), slot.Length, slot.Error, slot.Source};
        if (slot.Length > 0) std::memcpy(copy.Buffer, slot.Buffer, static_cast<size_t>(slot.Length));
        Flush();
        judge(*current, copy);
        current = table.FindById(id);  // the reply may have ended it
    }
    Flush();
}

}  // namespace relvane
