#pragma once
// QuakeWorld's connectionless packets: four 0xFF bytes, then a command byte
// (a server's 'c' challenge, 'j' connection accepted, 'n' print or status
// text, 'l' ping answer, ...) or, from a client, a text command
// ("getchallenge", "connect ...", "status", "ping"). Sequenced game packets
// begin with a 32-bit sequence number instead, so their first byte may hold
// any value; four 0xFF bytes is a number no connection reaches. The relay
// reads only what tells it which reply starts a client's session. Bytes past
// a datagram's end read as 0.

#include <cstddef>
#include <cstdint>
#include <span>

namespace relvane {

inline constexpr uint8_t ConnectionlessByte = 0xFF;
inline constexpr size_t ConnectionlessCommandIndex = 4;

bool IsConnectionless(std::span<const uint8_t> datagram);

// A client's connection request: the command word "connect", alone or
// followed by a blank, a line end or a NUL ("connect 28 QPORT CHALLENGE ...").
bool IsQuakeWorldConnectRequest(std::span<const uint8_t> datagram);

// A query whose answer is larger than the question: "status" (the server's
// settings and its players), and "getstatus" and "getinfo", which engines
// that list themselves on Quake III-style masters answer too. The word
// alone or followed by a blank, a line end or a NUL.
bool IsQuakeWorldQuery(std::span<const uint8_t> datagram);

// A server's connection-accepted reply ('j'): after it the client talks to
// the server as one connection. A challenge ('c') starts nothing: the
// client's flow keeps it on one server-side port from challenge to connect.
bool StartsQuakeWorldSession(std::span<const uint8_t> reply);

}  // namespace relvane
