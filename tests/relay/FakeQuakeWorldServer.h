#pragma once
// A QuakeWorld game server on 127.0.0.1 with a system-chosen port, serving on
// a thread of its own, strict where real servers are: it issues a challenge
// per full address (address and port), accepts "connect" only with the
// challenge issued to the address it comes from, and afterwards knows each
// client by its qport, following a client whose port changed (and counting
// such changes). It answers "status" and "ping", and answers every game
// packet with one of its own that echoes the payload to the client's address.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "PlatformSockets.h"
#include "QuakeWorldWire.h"

namespace relvane::testing {

class FakeQuakeWorldServer {
public:
    struct Player {
        uint16_t Qport = 0;
        SocketAddress Address;          // where its game packets come from and go to
        int AddressChanges = 0;         // game packets that came from another port than the last
        std::vector<Datagram> GameDatagrams;  // as received, in order
        uint32_t OutgoingSequence = 0;
    };

    explicit FakeQuakeWorldServer(std::string hostname);
    ~FakeQuakeWorldServer();  // stops the serving thread and joins it
    FakeQuakeWorldServer(const FakeQuakeWorldServer&) = delete;
    FakeQuakeWorldServer& operator=(const FakeQuakeWorldServer&) = delete;

    uint16_t Port() const { return LocalPort; }
    const std::string& Hostname() const { return Name; }

    // Whether game packets are answered (they are unless switched off).
    void SetAnswerGamePackets(bool answer);

    // A copy of the player with this qport, if one connected.
    std::optional<Player> PlayerWith(uint16_t qport);
    // Waits until the player with this qport has sent count game packets.
    bool WaitForGameDatagrams(uint16_t qport, size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    int RefusedConnects();
    int StatusAnswers();

private:
    void Serve();
    void Handle(const Datagram& datagram, const SocketAddress& from);
    void HandleConnectionless(const std::string& text, const SocketAddress& from);
    void HandleConnect(const std::string& text, const SocketAddress& from);
    void HandleGame(const GamePacket& packet, const Datagram& datagram, const SocketAddress& from);
    void Send(const SocketAddress& to, const Datagram& datagram);

    const std::string Name;
    UdpSocket Socket;
    uint16_t LocalPort = 0;
    WakeSignal Stop;

    // Guards everything below; Changed is signalled whenever a game packet is taken.
    std::mutex Lock;
    std::condition_variable Changed;
    std::map<SocketAddressBytes, int32_t> Challenges;      // by full address
    std::map<uint16_t, Player> Players;                      // by qport
    std::mt19937 Random{20240611};
    bool AnswerGame = true;
    int Refused = 0;
    int Statuses = 0;

    std::thread Thread;  // last: starts once everything above exists
};

}  // namespace relvane::testing
