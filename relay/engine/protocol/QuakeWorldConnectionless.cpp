/*
 * Recognises QuakeWorld connectionless datagrams by their four leading 0xFF bytes and reads the
 * command after them. Client commands are matched as whole words through CommandIs, while a server
 * reply starts a session only when its command byte is 'j'.
 */
#include "protocol/QuakeWorldConnectionless.h"

#include <algorithm>
#include <string_view>

#include "protocol/GameDatagram.h"

namespace relvane {

bool IsConnectionless(std::span<const uint8_t> datagram) {
    // Four 0xFF bytes with nothing after them still count.
    return datagram.size() >= ConnectionlessCommandIndex &&
           std::all_of(datagram.begin(), datagram.begin() + ConnectionlessCommandIndex,
                       [](uint8_t b) { return b == ConnectionlessByte; });
}

namespace {

// The command is word, alone or followed by a blank, a line end or a NUL.
bool CommandIs(std::span<const uint8_t> datagram, std::string_view word) {
    // The size check lets std::equal read word.size() bytes without passing the datagram's end.
    if (!IsConnectionless(datagram) || datagram.size() < ConnectionlessCommandIndex + word.size()) return false;
    const std::span<const uint8_t> command = datagram.subspan(ConnectionlessCommandIndex);
    if (!std::equal(word.begin(), word.end(), command.begin())) return false;
    const uint8_t after = ByteAt(command, word.size());  // 0 at the datagram's end
    // "connect" alone or "connect 28 ..." matches, "connectx" does not.
    return after == 0 || after == ' ' || after == '\n' || after == '\r' || after == '\t';
}

}  // namespace

bool IsQuakeWorldConnectRequest(std::span<const uint8_t> datagram) { return CommandIs(datagram, "connect"); }

bool IsQuakeWorldQuery(std::span<const uint8_t> datagram) {
    return CommandIs(datagram, "status") || CommandIs(datagram, "getstatus") || CommandIs(datagram, "getinfo");
}

bool StartsQuakeWorldSession(std::span<const uint8_t> reply) {
    // Read before the prefix test, which is harmless since ByteAt gives 0 past the end.
    const uint8_t command = ByteAt(reply, ConnectionlessCommandIndex);
    return IsConnectionless(reply) && command == 'j';
}

}  // namespace relvane
