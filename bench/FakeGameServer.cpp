#include "FakeGameServer.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <sstream>

#include "GameWire.h"
#include "QuakeWorldWire.h"

namespace relvane::bench {
namespace {

constexpr uint64_t ControlKey = 0;
constexpr size_t BatchPerWake = 64;  // datagrams taken from one socket before the others get a turn

bool TailStartsWith(std::span<const uint8_t> tail, std::string_view tag) {
    return tail.size() >= tag.size() && std::equal(tag.begin(), tag.end(), tail.begin());
}

}  // namespace

std::unique_ptr<FakeGameServer> FakeGameServer::Start(size_t maxGamePorts) {
    std::optional<LoopbackSocket> control = LoopbackSocket::Open(1 << 20);
    std::optional<SocketPoller> poller = SocketPoller::Create();
    if (!control || !poller || !poller->Add(control->Handle(), ControlKey)) return nullptr;
    std::unique_ptr<FakeGameServer> server(
        new FakeGameServer(std::move(*control), std::move(*poller), std::max<size_t>(maxGamePorts, 1)));
    server->Worker = std::thread([raw = server.get()] { raw->Serve(); });
    return server;
}

FakeGameServer::FakeGameServer(LoopbackSocket control, SocketPoller poller, size_t maxGamePorts)
    : ControlSocket(std::move(control)),
      Poller(std::move(poller)),
      MaxGamePorts(maxGamePorts),
      OwnAddressText("127.0.0.1:" + std::to_string(ControlSocket.Port())),
      Buffer(65536) {}

FakeGameServer::~FakeGameServer() {
    Poller.Wake();
    if (Worker.joinable()) Worker.join();
}

bool FakeGameServer::ServeAtRealTimePriority(bool realTime) {
    const sched_param parameters{realTime ? ::sched_get_priority_min(SCHED_FIFO) : 0};
    return ::pthread_setschedparam(Worker.native_handle(), realTime ? SCHED_FIFO : SCHED_OTHER, &parameters) == 0;
}

void FakeGameServer::Serve() {
    std::vector<uint64_t> ready;
    while (Poller.Wait(ready, std::chrono::milliseconds(1000))) {
        for (const uint64_t key : ready) {
            if (key == ControlKey) HandleControl();
            else HandleGame(static_cast<size_t>(key - 1));
        }
    }
}

void FakeGameServer::HandleControl() {
    for (size_t taken = 0; taken < BatchPerWake; ++taken) {
        const std::optional<ReceivedDatagram> received = ControlSocket.TryReceive(Buffer);
        if (!received) return;
        const std::span<const uint8_t> request(Buffer.data(), std::min(received->Length, Buffer.size()));
        if (IsControlRequest(request, ConnectCommand)) AnswerConnect(received->FromPort);
        else if (IsControlRequest(request, ServerInfoCommand))
            AnswerServerInfo(received->FromPort, request.subspan(ControlRequestSize));
        else if (!AnswerQuakeWorld(received->FromPort, request)) Count.Ignored.fetch_add(1);
    }
}

void FakeGameServer::AnswerConnect(uint16_t to) {
    size_t index = 0;
    if (GamePorts.size() < MaxGamePorts) {
        std::optional<LoopbackSocket> port = LoopbackSocket::Open(1 << 20);
        if (!port || !Poller.Add(port->Handle(), GamePorts.size() + 1)) {
            Count.SendFailures.fetch_add(1);
            return;
        }
        GamePorts.push_back(std::move(*port));
        index = GamePorts.size() - 1;
    } else {
        index = NextReused++ % GamePorts.size();
    }
    Send(ControlSocket, to, AcceptReply(GamePorts[index].Port()));
    Count.Accepts.fetch_add(1);
}

bool FakeGameServer::AnswerQuakeWorld(uint16_t to, std::span<const uint8_t> datagram) {
    if (const std::optional<std::string> text = QuakeWorldConnectionlessText(datagram)) {
        AnswerQuakeWorldText(to, *text);
        return true;
    }
    const auto payload = QuakeWorldPayload(datagram, QuakeWorldClientHeaderSize);
    if (!payload || CheckGameDatagram(*payload).Result == GameCheck::Kind::NotGame) return false;
    // The client's own sequence number goes back as both numbers: the lane
    // keeps no reliable channel, it only needs the payload.
    const uint32_t sequence = QuakeWorldSequence(datagram);
    Send(ControlSocket, to, QuakeWorldServerPacket(sequence, sequence, *payload));
    Count.QuakeWorldEchoes.fetch_add(1);
    return true;
}

void FakeGameServer::AnswerQuakeWorldText(uint16_t to, const std::string& text) {
    if (text.rfind("getchallenge", 0) == 0) {
        const int32_t challenge = static_cast<int32_t>(ChallengeNumbers.Next() & 0x7FFFFFFF);
        Challenges[to] = challenge;
        // Appended, not "c" + text: GCC 12 misreads that form as overlapping copies.
        std::string reply = "c";
        reply += std::to_string(challenge);
        Send(ControlSocket, to, QuakeWorldConnectionless(reply));
        Count.QuakeWorldChallenges.fetch_add(1);
    } else if (text.rfind("connect ", 0) == 0) {
        AnswerQuakeWorldConnect(to, text);
    } else {
        Count.Ignored.fetch_add(1);
    }
}

void FakeGameServer::AnswerQuakeWorldConnect(uint16_t to, const std::string& text) {
    // connect <protocol> <qport> <challenge> "<userinfo>"
    std::istringstream words(text);
    std::string command;
    int protocol = 0;
    uint32_t qport = 0;
    int64_t challenge = 0;
    words >> command >> protocol >> qport >> challenge;
    const auto issued = Challenges.find(to);
    if (!words || issued == Challenges.end() || issued->second != challenge) {
        Send(ControlSocket, to, QuakeWorldConnectionless("nBad challenge.\n"));
        Count.QuakeWorldRefused.fetch_add(1);
        return;
    }
    Challenges.erase(issued);
    Send(ControlSocket, to, QuakeWorldConnectionless("j"));
    Count.QuakeWorldAccepts.fetch_add(1);
}

void FakeGameServer::AnswerServerInfo(uint16_t to, std::span<const uint8_t> tail) {
    if (AnswerBadly(to, tail)) {
        Count.BadReplies.fetch_add(1);
        return;
    }
    // The tail goes back as it came, so the asker can match the reply.
    Send(ControlSocket, to, ServerInfoReply(OwnAddressText, tail));
    Count.InfoReplies.fetch_add(1);
}

bool FakeGameServer::AnswerBadly(uint16_t to, std::span<const uint8_t> tail) {
    if (TailStartsWith(tail, BadReplyTagNoNul)) {
        Datagram reply = ServerInfoReply(OwnAddressText, {});
        reply.pop_back();  // the NUL that ends the address text
        reply.insert(reply.end(), BadReplyTagNoNul.begin(), BadReplyTagNoNul.end());
        reply[2] = static_cast<uint8_t>(reply.size() >> 8);
        reply[3] = static_cast<uint8_t>(reply.size() & 0xFF);
        Send(ControlSocket, to, reply);
    } else if (TailStartsWith(tail, BadReplyTagHuge)) {
        Datagram padding(OversizeLength - OwnAddressText.size() - 6, 'h');
        Send(ControlSocket, to, ServerInfoReply(OwnAddressText, padding));
    } else if (TailStartsWith(tail, BadReplyTagUnknown)) {
        // Sized first: GCC 12 misreads an insert behind a five-byte list as out of bounds.
        Datagram reply(5 + tail.size());
        reply[0] = ControlByte;
        reply[4] = 0x86;
        std::copy(tail.begin(), tail.end(), reply.begin() + 5);
        reply[3] = static_cast<uint8_t>(reply.size() & 0xFF);
        Send(ControlSocket, to, reply);
    } else if (TailStartsWith(tail, BadReplyTagReject)) {
        Send(ControlSocket, to, Datagram{ControlByte, 0, 0, 5, RejectCommand});
    } else if (TailStartsWith(tail, BadReplyTagShortAccept)) {
        Send(ControlSocket, to, Datagram{ControlByte, 0, 0, 7, AcceptCommand, 0x10, 0x27});
    } else {
        return false;
    }
    return true;
}

void FakeGameServer::HandleGame(size_t index) {
    LoopbackSocket& port = GamePorts[index];
    for (size_t taken = 0; taken < BatchPerWake; ++taken) {
        const std::optional<ReceivedDatagram> received = port.TryReceive(Buffer);
        if (!received) return;
        const std::span<const uint8_t> datagram(Buffer.data(), std::min(received->Length, Buffer.size()));
        if (const uint8_t flags = GameFlags(datagram); flags != 0 && CheckGameDatagram(datagram).Result ==
                                                                      GameCheck::Kind::Intact)
            SendExtras(port, received->FromPort, flags);
        Send(port, received->FromPort, datagram);
        Count.Echoes.fetch_add(1);
    }
}

void FakeGameServer::SendExtras(LoopbackSocket& socket, uint16_t to, uint8_t flags) {
    ByteStream random(ExtraSeed++);
    if (flags & GameFlagOversizeFirst) {
        Datagram oversize(OversizeLength);
        random.Fill(oversize);
        Send(socket, to, oversize);
        Count.ExtrasSent.fetch_add(1);
    }
    if (flags & GameFlagGarbageFirst) {
        Datagram garbage(random.Between(1, 200));
        random.Fill(garbage);
        if (garbage[0] == 'R') garbage[0] = 0;  // never the game magic
        Send(socket, to, garbage);
        Count.ExtrasSent.fetch_add(1);
    }
}

void FakeGameServer::Send(LoopbackSocket& socket, uint16_t to, std::span<const uint8_t> datagram) {
    if (!socket.SendTo(to, datagram)) Count.SendFailures.fetch_add(1);
}

}  // namespace relvane::bench
