#pragma once
// A listener's NetQuake hand-overs. A connection-accepted reply hands the
// flow's client over: the flow's socket, open, with its port and address,
// goes to a new ConnectionEndpoint on the next loop, and the reply sent on
// to the client names that endpoint's port. A client that retries its
// request after its hand-over (its accept was lost) reaches the server
// through its connection, from the address and port the server knows; the
// answers come back here and leave from the listening port.
//
// Threads: its listener's loop thread only, except where a method says
// otherwise; made and destroyed with the listener, which holds it shared so
// that an answer crossing from a connection's loop finds it gone, not freed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "EndpointContext.h"
#include "SocketAddress.h"
#include "endpoint/AddressKeyHash.h"
#include "endpoint/ConnectionEndpoint.h"
#include "endpoint/FlowReplies.h"
#include "endpoint/ListenerClientSide.h"
#include "endpoint/ListenerFlows.h"
#include "endpoint/RelayEndpoint.h"
#include "family/ClientFamily.h"
#include "loop/EventLoop.h"

namespace relvane {

class ConnectionHandOvers : public std::enable_shared_from_this<ConnectionHandOvers> {
public:
    ConnectionHandOvers(RelayEndpoint& owner, EndpointContext& context, EventLoop& loop, const ClientFamily& family,
                        ListenerFlows& flows, ListenerClientSide& clientSide, FlowReplies& replies);

    // The accept of length bytes in the client side's reply buffer, from
    // source, for flowId's client: hands the client over and sends the
    // rewritten accept. Always nullopt: nothing is left to relay.
    std::optional<size_t> HandOver(size_t length, const SocketAddress& source, uint64_t flowId);
    // A NetQuake client that was handed over asks again: its request goes
    // through its connection to target. False when it has no live connection.
    bool RetryThroughConnection(const SocketAddress& client, std::span<const uint8_t> request,
                                const SocketAddress& target);
    // Forgets the clients whose connections have ended.
    void ForgetEnded();

private:
    // How a connection endpoint hands the server's answers to its client's
    // retried requests back to the listener's loop.
    std::function<void(std::vector<uint8_t>)> ControlReplyPath(const SocketAddress& client);

    RelayEndpoint& Owner;
    EndpointContext& Context;
    EventLoop& Loop;
    const ClientFamily& Family;
    ListenerFlows& Flows;
    ListenerClientSide& ClientSide;
    FlowReplies& Replies;  // the pass an accept comes in: what follows it goes to the connection
    // Clients handed over to connection endpoints, while these live.
    std::unordered_map<SocketAddressBytes, std::weak_ptr<ConnectionEndpoint>, AddressKeyHash> HandedOver;
};

}  // namespace relvane
