#pragma once
// Who may use remote control (the RemoteAllow setting), and who may ask the
// status endpoint (StatusAllow, read the same way).
//
// Text rules: entries separated by commas, blanks around each allowed; an
// entry is an IPv4 or IPv6 address or range as IpRange reads it
// ("192.168.1.0/24", "10.0.0.7", "2001:db8::/32", "::1", "[fe80::1]"), or
// "*", anyone. Entries that are none of these are kept aside for the front
// end to report, and allow nobody. A blank text means this machine: the
// loopback ranges 127.0.0.0/8 and ::1 and the addresses of this machine's
// interfaces of either family, as they were when the settings were read.
// An IPv4 source is matched against the IPv4 entries alone, whether the
// socket reports it plainly or IPv4-mapped (::ffff:a.b.c.d); an IPv6 source
// against the IPv6 entries; an IPX source is allowed only by "*".
//
// Immutable once parsed; any thread may ask.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SocketAddress.h"
#include "protocol/IpRange.h"

namespace relvane {

class RemoteAllowList {
public:
    // ownAddresses: this machine's addresses of either family
    // (InterfaceAddresses()), for a blank text; other families are left out.
    static RemoteAllowList Parse(std::string_view text, const std::vector<SocketAddress>& ownAddresses);

    bool Allows(const SocketAddress& source) const;
    const std::vector<std::string>& Unreadable() const { return UnreadableEntries; }
    // The start-up log's line that says who may use remote control.
    std::string AccessLine() const;

private:
    bool Anyone = false;
    bool ThisMachine = false;  // from a blank text
    std::vector<IpRange> Ranges;
    std::vector<std::string> UnreadableEntries;
};

// The access line for a relay's settings; without a list (an engine set up
// without the settings file, as tests do) anyone may.
std::string RemoteControlAccessLine(const std::optional<RemoteAllowList>& allowed);

}  // namespace relvane
