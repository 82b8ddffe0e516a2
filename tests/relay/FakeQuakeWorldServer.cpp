#include "FakeQuakeWorldServer.h"

#include <sstream>
#include <stdexcept>

namespace relvane::testing {

FakeQuakeWorldServer::FakeQuakeWorldServer(std::string hostname)
    : Name(std::move(hostname)), Socket(UdpSocket::Open(FamilyIpv4)) {
    if (!Socket.IsValid() || !Socket.Bind(LoopbackAddress(0))) throw std::runtime_error("fake server socket");
    LocalPort = Socket.LocalAddress()->Port();
    Thread = std::thread([this] { Serve(); });
}

FakeQuakeWorldServer::~FakeQuakeWorldServer() {
    Stop.Signal();
    Thread.join();
}

void FakeQuakeWorldServer::Serve() {
    Datagram buffer(65536);
    for (;;) {
        const WaitOutcome outcome = WaitReadable({&Socket}, &Stop, -1);
        if (outcome.Result != WaitOutcome::Kind::Ready || outcome.Woken) return;
        SocketAddress from;
        const int length = Socket.ReceiveFrom(buffer.data(), buffer.size(), from);
        if (length < 0) continue;
        Handle(Datagram(buffer.begin(), buffer.begin() + length), from);
    }
}

void FakeQuakeWorldServer::Handle(const Datagram& datagram, const SocketAddress& from) {
    if (const std::optional<std::string> text = ConnectionlessText(datagram)) return HandleConnectionless(*text, from);
    if (const std::optional<GamePacket> packet = ReadClientGameDatagram(datagram)) HandleGame(*packet, datagram, from);
}

void FakeQuakeWorldServer::HandleConnectionless(const std::string& text, const SocketAddress& from) {
    std::istringstream words(text);
    std::string command;
    words >> command;
    if (command == "getchallenge") {
        std::lock_guard lock(Lock);
        const int32_t challenge = static_cast<int32_t>(Random());
        Challenges[from.Bytes] = challenge;
        return Send(from, Connectionless("c" + std::to_string(challenge)));
    }
    if (command == "connect") return HandleConnect(text, from);
    if (command == "status") {
        {
            std::lock_guard lock(Lock);
            ++Statuses;
        }
        return Send(from, Connectionless("n\\hostname\\" + Name + "\\map\\e1m1\\maxclients\\8\n"));
    }
    if (command == "ping") return Send(from, Connectionless("l"));
}

void FakeQuakeWorldServer::HandleConnect(const std::string& text, const SocketAddress& from) {
    // connect <protocol> <qport> <challenge> "<userinfo>"
    std::istringstream words(text);
    std::string command;
    int protocol = 0;
    uint32_t qport = 0;
    int64_t challenge = 0;
    words >> command >> protocol >> qport >> challenge;
    std::lock_guard lock(Lock);
    const auto issued = Challenges.find(from.Bytes);
    if (!words || issued == Challenges.end() || issued->second != challenge) {
        ++Refused;
        return Send(from, Connectionless("nBad challenge.\n"));
    }
    Challenges.erase(issued);
    Player player;
    player.Qport = static_cast<uint16_t>(qport);
    player.Address = from;
    Players[player.Qport] = player;  // a returning client replaces its old self
    Send(from, Connectionless("j"));
}

void FakeQuakeWorldServer::HandleGame(const GamePacket& packet, const Datagram& datagram, const SocketAddress& from) {
    std::lock_guard lock(Lock);
    const auto found = Players.find(packet.Qport);
    if (found == Players.end()) return;
    Player& player = found->second;
    // The qport, not the port, says who this is; a changed port is followed.
    if (!(player.Address == from)) {
        ++player.AddressChanges;
        player.Address = from;
    }
    player.GameDatagrams.push_back(datagram);
    Changed.notify_all();
    if (!AnswerGame) return;
    GamePacket answer;
    answer.Sequence = ++player.OutgoingSequence;
    answer.Acknowledge = packet.Sequence;
    answer.Payload = packet.Payload;
    Send(player.Address, ServerGameDatagram(answer));
}

void FakeQuakeWorldServer::Send(const SocketAddress& to, const Datagram& datagram) {
    Socket.SendTo(datagram.data(), datagram.size(), to);
}

void FakeQuakeWorldServer::SetAnswerGamePackets(bool answer) {
    std::lock_guard lock(Lock);
    AnswerGame = answer;
}

std::optional<FakeQuakeWorldServer::Player> FakeQuakeWorldServer::PlayerWith(uint16_t qport) {
    std::lock_guard lock(Lock);
    const auto found = Players.find(qport);
    if (found == Players.end()) return std::nullopt;
    return found->second;
}

bool FakeQuakeWorldServer::WaitForGameDatagrams(uint16_t qport, size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, limit, [&] {
        const auto found = Players.find(qport);
        return found != Players.end() && found->second.GameDatagrams.size() >= count;
    });
}

int FakeQuakeWorldServer::RefusedConnects() {
    std::lock_guard lock(Lock);
    return Refused;
}

int FakeQuakeWorldServer::StatusAnswers() {
    std::lock_guard lock(Lock);
    return Statuses;
}

}  // namespace relvane::testing
