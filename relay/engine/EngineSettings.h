#pragma once
// What the relay engine is told at start: fixed for its life, read by every
// loop thread without a lock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LoopBackend.h"
#include "ipx/IpxTunnelHub.h"
#include "limits/NewFlowBudget.h"
#include "limits/QueryBudget.h"
#include "limits/StrangerLogLimiter.h"
#include "protocol/RemoteAllowList.h"
#include "SocketAddress.h"

namespace relvane {

// Which families a UDP listener serves its clients on: both (one dual-stack
// socket, IPv4 clients seen as plain IPv4), IPv4 alone or IPv6 alone.
enum class ListenFamilies { Both, Ipv4, Ipv6 };

// Where one client-side socket listens: on every address of the families
// Families names, or, when Address is set, at that address alone (its
// family only, an IPv6 socket without IPv4).
struct ListenPlace {
    ListenFamilies Families = ListenFamilies::Both;
    std::optional<SocketAddress> Address;  // port 0: the listener's port is put in
};

struct EngineSettings {
    int32_t BufferSize = 8192;
    // Event loops, each a thread, that carry every endpoint; 0: one per processor.
    int32_t EventLoops = 0;
    // How long a connection endpoint may stay silent; 30 s in the program,
    // tests choose a shorter one.
    std::chrono::microseconds IdleTimeout = std::chrono::seconds(30);
    // Server-side port of a listener's QuakeWorld child; 27001 in the program,
    // tests choose a free one so that parallel tests never collide; 0: no child.
    uint16_t QwChildPort = 27001;
    // How long a listener's flow (one client's server-side socket, before
    // any hand-over) may be quiet both ways before it ends; tests choose a
    // shorter one.
    std::chrono::microseconds FlowIdleTimeout = std::chrono::seconds(10);
    // Flows that may live at once on each listener; at the bound, the flow
    // quiet longest gives way to a new one. The engine lowers it to what the
    // descriptor limit can hold.
    int32_t MaxFlows = 1024;
    // How often a listener looks its target's name up again while it uses
    // it; a name that could not be looked up is tried again sooner.
    std::chrono::microseconds TargetLookupInterval = std::chrono::seconds(60);
    std::chrono::microseconds TargetRetryInterval = std::chrono::seconds(5);
    // Sources that may use remote control (RemoteAllowList); none set:
    // anyone may. The settings file always sets it: blank, this machine only.
    std::optional<RemoteAllowList> RemoteAllow;
    // Connection endpoints that may live at once; a hand-over beyond it is
    // refused. The engine lowers it to what the descriptor limit can hold.
    int32_t MaxConnections = 512;
    // Local IPv4 and IPv6 addresses (host records, port 0) to send to game
    // servers from (see SourceAddressPool); none of a family: any local
    // address of it. The engine leaves out those it cannot bind.
    std::vector<SocketAddress> SourceAddresses;
    // Set: the relay is the hub of an IPX network tunnelled over UDP, opened
    // with the first IPX listener, and IPX endpoints are sockets on the
    // relay's node of that network. None: IPX is the platform's.
    std::optional<IpxHubSettings> IpxHub;
    // The IPv4 address or name the relay names itself by, in its
    // "TCP/IP initialized" line and in the server-information replies it
    // rewrites; looked up once, when the IPv4 listener starts. Empty: the
    // host name's address, or the machine's first address that is not
    // loopback when that is (see AdvertisedAddressChoice).
    std::string AdvertisedAddress;
    // The IPv6 address or name the relay names itself by to IPv6 clients;
    // empty: this machine's first global IPv6 address, else ::1.
    std::string AdvertisedAddress6;
    // The families the UDP listeners serve; with Both, a machine without
    // IPv6 serves IPv4 alone and the log says so.
    ListenFamilies Listen = ListenFamilies::Both;
    // Set: the UDP listeners listen at these addresses alone, at most one
    // of each family (port 0), and Listen is not read; a connection's
    // client side listens at its client's family's address.
    std::vector<SocketAddress> ListenAddresses;
    // For a target name with addresses of both families, the family taken
    // (FamilyIpv4 or FamilyIpv6); a name with one family gives that one.
    uint16_t TargetFamily = FamilyIpv4;
    // What strangers may cost each listener (limits/): answers to queries
    // larger than the question, new flows per host, the log lines they
    // cause; and the span of the count lines these limits and the reports
    // of failed sends write (a minute; tests choose shorter).
    QueryBudgetSettings Queries;
    BucketRate NewFlows = NewFlowBudget::DefaultRate;
    StrangerLogSettings StrangerLog;
    std::chrono::microseconds LimitReportInterval = std::chrono::minutes(1);
    // What the event loops wait with: Auto takes io_uring where the kernel
    // allows it and epoll otherwise; Auto also yields to the
    // RELVANE_LOOP_BACKEND environment variable (LoopBackend.h).
    LoopBackend EventLoopBackend = LoopBackend::Auto;

    // Where a UDP listener's sockets listen: one place for each of
    // ListenAddresses, else one for the families of Listen.
    std::vector<ListenPlace> ListenPlaces() const {
        if (ListenAddresses.empty()) return {ListenPlace{Listen, std::nullopt}};
        std::vector<ListenPlace> places;
        for (const SocketAddress& address : ListenAddresses) places.push_back({Listen, address});
        return places;
    }
    // Where a connection's client side listens for client: at the listen
    // address of its family when addresses are given.
    ListenPlace ListenPlaceFor(const SocketAddress& client) const {
        for (const SocketAddress& address : ListenAddresses)
            if (address.Family() == client.Family()) return {Listen, address};
        return {Listen, std::nullopt};
    }
};

}  // namespace relvane
