#include "FlowKeeper.h"

#include <algorithm>

#include "GameWire.h"
#include "TimerWheel.h"

namespace relvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto LongestWait = std::chrono::milliseconds(100);

}  // namespace

std::unique_ptr<FlowKeeper> FlowKeeper::Start(const FlowPlan& plan, std::string* failure) {
    std::optional<SocketPoller> poller = SocketPoller::Create();
    if (!poller) return *failure = "cannot create a poller for the flows", nullptr;
    std::vector<LoopbackSocket> clients;
    clients.reserve(plan.Flows);
    for (size_t index = 0; index < plan.Flows; ++index) {
        std::optional<LoopbackSocket> client = LoopbackSocket::Open();
        if (!client || !poller->Add(client->Handle(), index)) {
            *failure = "cannot open flow client " + std::to_string(index + 1) + " (descriptor limit?)";
            return nullptr;
        }
        clients.push_back(std::move(*client));
    }
    std::unique_ptr<FlowKeeper> keeper(new FlowKeeper(plan, std::move(clients), std::move(*poller)));
    keeper->Worker = std::thread([raw = keeper.get()] { raw->Run(); });
    return keeper;
}

FlowKeeper::FlowKeeper(FlowPlan plan, std::vector<LoopbackSocket> clients, SocketPoller poller)
    : Plan(plan), Clients(std::move(clients)), NextSequence(Clients.size(), 0), Poller(std::move(poller)), Buffer(65536) {}

FlowKeeper::~FlowKeeper() {
    Poller.Wake();
    if (Worker.joinable()) Worker.join();
}

bool FlowKeeper::AwaitOpened(std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (!Count.AllOpened.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Count.AllOpened.load();
}

void FlowKeeper::Run() {
    TimerWheel wheel(Plan.Period, Clients.size(), Clock::now());
    for (size_t index = 0; index < Clients.size(); ++index) wheel.Add(index);
    std::vector<uint64_t> ready;
    std::vector<size_t> due;
    size_t opened = 0;
    while (Poller.WaitUntil(ready, std::min(wheel.NextDue(), Clock::now() + LongestWait))) {
        for (const uint64_t key : ready) Receive(static_cast<size_t>(key));
        wheel.TakeDue(Clock::now(), due);
        for (const size_t client : due) SendQuery(client);
        // Each client sits in one slot: the first turn over the wheel opens every flow.
        opened += due.size();
        if (opened >= Clients.size()) Count.AllOpened.store(true);
    }
}

void FlowKeeper::SendQuery(size_t client) {
    const uint32_t id = Plan.FirstConnectionId + static_cast<uint32_t>(client);
    const Datagram query = ServerInfoRequest(MakeGameDatagram(GameHeaderSize, id, NextSequence[client]++));
    Count.Sent.fetch_add(1);
    if (!Clients[client].SendTo(Plan.ListenPort, query)) Count.SendFailures.fetch_add(1);
}

void FlowKeeper::Receive(size_t client) {
    const uint32_t own = Plan.FirstConnectionId + static_cast<uint32_t>(client);
    while (const std::optional<ReceivedDatagram> received = Clients[client].TryReceive(Buffer)) {
        const std::span<const uint8_t> datagram(Buffer.data(), std::min(received->Length, Buffer.size()));
        const std::optional<ServerInfoView> info = ParseServerInfo(datagram);
        const GameCheck check = info ? CheckGameDatagram(info->Tail) : GameCheck{};
        if (check.Result != GameCheck::Kind::Intact) Count.Foreign.fetch_add(1);
        else if (check.ConnectionId == own) Count.OwnReplies.fetch_add(1);
        else Count.Misrouted.fetch_add(1);
    }
}

}  // namespace relvane::bench
