#pragma once
// Who may use remote control (the RemoteAllow setting).
//
// Text rules: entries separated by commas, blanks around each allowed; an
// entry is a dotted IPv4 address, a range "a.b.c.d/n" (n from 0 to 32), or
// "*", anyone. Entries that are none of these are kept aside for the front
// end to report, and allow nobody. A blank text means this machine: the
// loopback range 127.0.0.0/8 and the addresses of this machine's interfaces,
// as they were when the settings were read. An IPX source is allowed only
// by "*".
//
// Immutable once parsed; any thread may ask.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SocketAddress.h"
#include "protocol/Ipv4Range.h"

namespace relvane {

class RemoteAllowList {
public:
    // ownAddresses: this machine's addresses, for a blank text.
    static RemoteAllowList Parse(std::string_view text, const std::vector<Ipv4Bytes>& ownAddresses);

    bool Allows(const SocketAddress& source) const;
    const std::vector<std::string>& Unreadable() const { return UnreadableEntries; }
    // The start-up log's line that says who may use remote control.
    std::string AccessLine() const;

private:
    bool Anyone = false;
    bool ThisMachine = false;  // from a blank text
    std::vector<Ipv4Range> Ranges;
    std::vector<std::string> UnreadableEntries;
};

// The access line for a relay's settings; without a list (an engine set up
// without the settings file, as tests do) anyone may.
std::string RemoteControlAccessLine(const std::optional<RemoteAllowList>& allowed);

}  // namespace relvane
