#pragma once
// QuakeWorld's connectionless packets: four 0xFF bytes, then a command byte
// (a server's 'c' challenge, 'j' connection accepted, 'n' print or status
// text, 'l' ping answer, ...) or, from a client, a text command
// ("getchallenge", "connect ...", "status", "ping"). Sequenced game packets
// begin with a 32-bit sequence number instead, so their first byte may hold
// any value; four 0xFF bytes is a number no connection reaches. The relay
// reads only what tells it which reply starts a client's session and which
// request asks for one. Bytes past a datagram's end read as 0.

#include <cstddef>
#include <cstdint>
#include <span>

namespace relvane {

inline constexpr uint8_t ConnectionlessByte = 0xFF;
inline constexpr size_t ConnectionlessCommandIndex = 4;

bool IsConnectionless(std::span<const uint8_t> datagram);

// A server's challenge ('c') or connection-accepted ('j') reply: the replies
// after which the client talks to the server as one connection.
bool StartsQuakeWorldSession(std::span<const uint8_t> reply);

// A client's "getchallenge" or "connect" request: the command word, ended by
// a blank, a line end, a NUL or the datagram's end, is one of the two.
bool AsksToConnect(std::span<const uint8_t> request);

}  // namespace relvane
