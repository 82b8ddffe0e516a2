#pragma once
// What differs between the address families a relay endpoint serves its
// clients on: UDP (over IPv4 and IPv6, on one dual-stack socket unless the
// settings keep to one) and IPX. Each family is one object, chosen once when
// an endpoint is made, so the endpoints never test the family themselves.
// An endpoint's server side is UDP in the target's family.
//
// Stateless: safe to use from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EngineSettings.h"
#include "SocketAddress.h"
#include "sockets/DatagramSocket.h"
#include "sockets/EnginePlatform.h"

namespace relvane {

struct EndpointContext;

class ClientFamily {
public:
    virtual ~ClientFamily() = default;

    // FamilyIpv4 (UDP, either IP family) or FamilyIpx; anything else is taken as UDP.
    static const ClientFamily& For(uint16_t code);

    virtual uint16_t Code() const = 0;
    // Bytes in front of the game data in a client datagram (IPX's prefix).
    virtual size_t PrefixLength() const = 0;
    // How the log names a client's address (FormatHostAddress: IPv4 and
    // IPv6 alike), and its port (IPX: socket number).
    virtual std::string AddressText(const SocketAddress& address) const = 0;
    virtual uint16_t PortOf(const SocketAddress& address) const = 0;
    // A client's host: its address without the port, the same for every
    // port one machine sends from.
    virtual SocketAddress HostOf(const SocketAddress& address) const = 0;
    // Where a listener of the family listens: one place for each of its
    // client-side sockets.
    virtual std::vector<ListenPlace> ListenPlaces(const EngineSettings& settings) const = 0;
    // A client-side socket for place (the families it names, or its one
    // address), ready to bind to Bind (that address, or any address of the
    // socket's family, with port); on failure none,
    // with what to report: an error box (when ErrorBoxMessage is set) and
    // then LogLine, and for a listener ListenerNote after it (what the
    // failure means). A socket that serves fewer families than asked for
    // comes with a ListenerNote that says so.
    struct OpenedSocket {
        std::unique_ptr<DatagramSocket> Socket;
        SocketAddress Bind;
        std::optional<std::string> ErrorBoxMessage;
        std::string LogLine;
        std::optional<std::string> ListenerNote;
    };
    virtual OpenedSocket OpenClientSocket(EnginePlatform& factory, const ListenPlace& place, SocketRole role,
                                          uint16_t port) const = 0;

    // The line a connection endpoint logs once both its sockets are set up.
    virtual std::string NewConnectionLine(uint16_t clientLocalPort, uint16_t serverLocalPort) const = 0;

    // How a listener whose client-side sockets are bound at bound (their
    // local addresses, port chosen) names the relay to clients of each
    // family: its text ("address:port" for IPv4 and IPX, "[address]:port"
    // for IPv6; empty for a family it does not serve), and its lines for
    // the log, in order.
    struct ListenerIdentity {
        std::string LocalAddrText;
        std::string LocalAddrText6;
        std::vector<std::string> Lines;
    };
    virtual ListenerIdentity IdentifyListener(EndpointContext& context,
                                              const std::vector<SocketAddress>& bound) const = 0;
};

}  // namespace relvane
