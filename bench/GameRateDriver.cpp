#include "GameRateDriver.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <thread>

#include "QuakeWorldWire.h"
#include "TimerWheel.h"

namespace relvane::bench {
namespace {

// Slots of the wheel over one period: players leave in groups of
// players/slots, a fraction of a millisecond apart.
constexpr size_t WheelSlots = 64;
constexpr auto DrainLimit = std::chrono::milliseconds(500);

int64_t RealTimeNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double ThreadCpuSeconds() {
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// The calling thread at the lowest real-time priority while it lives, if the
// system allows it; back to the normal policy afterwards.
class RealTimeWhileDriving {
public:
    RealTimeWhileDriving() {
        const sched_param lowest{::sched_get_priority_min(SCHED_FIFO)};
        Raised = ::pthread_getschedparam(::pthread_self(), &OldPolicy, &OldParameters) == 0 &&
                 ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &lowest) == 0;
    }
    ~RealTimeWhileDriving() {
        if (Raised) ::pthread_setschedparam(::pthread_self(), OldPolicy, &OldParameters);
    }
    RealTimeWhileDriving(const RealTimeWhileDriving&) = delete;
    RealTimeWhileDriving& operator=(const RealTimeWhileDriving&) = delete;
    bool Raised = false;

private:
    int OldPolicy = SCHED_OTHER;
    sched_param OldParameters{};
};

}  // namespace

GameRateDriver::GameRateDriver(std::vector<GamePlayer> players, double perSecond, size_t size)
    : Interval(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / perSecond))),
      Size(std::max(size, GameHeaderSize)),
      GameBuffer(Size),
      ReceiveBuffer(65536) {
    Players.reserve(players.size());
    for (GamePlayer& player : players) Players.push_back(PlayerState{std::move(player), 0, {}});
}

bool GameRateDriver::Run(std::chrono::milliseconds duration, GameRateResult& result) {
    std::optional<SocketPoller> poller = SocketPoller::Create();
    if (!poller) return false;
    for (size_t index = 0; index < Players.size(); ++index) {
        LoopbackSocket& socket = Players[index].Player.Lane.Socket;
        if (!socket.EnableArrivalStamps() || !poller->Add(socket.Handle(), index)) return false;
    }
    const RealTimeWhileDriving priority;
    result.DriverRealTime = priority.Raised;
    const double cpuBefore = ThreadCpuSeconds();
    const auto start = Clock::now();
    const auto end = start + duration;
    TimerWheel wheel(Interval, WheelSlots, start);
    for (size_t index = 0; index < Players.size(); ++index) wheel.Add(index);
    std::vector<size_t> due;
    for (auto now = start; now < end; now = Clock::now()) {
        std::this_thread::sleep_until(std::min(wheel.NextDue(), end));
        ReceiveReady(*poller, result);
        wheel.TakeDue(Clock::now(), due);
        for (const size_t index : due) Send(index, result);
    }
    result.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Drain(*poller, result);
    result.Lost = result.Sent - result.Answered;
    result.SkippedSlots = wheel.SkippedSlots();
    result.LargestLagMs = std::chrono::duration<double, std::milli>(wheel.LargestLag()).count();
    result.DriverCpuSeconds = ThreadCpuSeconds() - cpuBefore;
    return true;
}

void GameRateDriver::ReceiveReady(SocketPoller& poller, GameRateResult& result) {
    std::vector<uint64_t> ready;
    // A wait that is over at once; a full batch of events may have more behind it.
    do {
        poller.WaitUntil(ready, Clock::now());
        for (const uint64_t key : ready) Receive(static_cast<size_t>(key), result);
    } while (ready.size() >= 64);
}

void GameRateDriver::Drain(SocketPoller& poller, GameRateResult& result) {
    std::vector<uint64_t> ready;
    const auto deadline = Clock::now() + DrainLimit;
    while (StillWaiting() > 0 && Clock::now() < deadline) {
        poller.WaitUntil(ready, deadline);
        for (const uint64_t key : ready) Receive(static_cast<size_t>(key), result);
    }
}

uint64_t GameRateDriver::StillWaiting() const {
    uint64_t waiting = 0;
    for (const PlayerState& state : Players)
        for (const Outstanding& entry : state.Ring) waiting += entry.Waiting ? 1 : 0;
    return waiting;
}

void GameRateDriver::Send(size_t index, GameRateResult& result) {
    PlayerState& state = Players[index];
    TrafficLane& lane = state.Player.Lane;
    const uint32_t sequence = state.Sent++;
    WriteGameDatagram(GameBuffer, lane.ConnectionId, sequence);
    const Datagram* datagram = &GameBuffer;
    if (state.Player.QuakeWorld) {
        // QuakeWorld counts its packets from 1.
        WriteQuakeWorldClientPacket(PacketBuffer, sequence + 1, QuakeWorldQport(lane.ConnectionId), GameBuffer);
        datagram = &PacketBuffer;
    }
    Outstanding& slot = state.Ring[sequence % RingSize];
    slot = Outstanding{sequence, RealTimeNanoseconds(), true};
    ++result.Sent;
    // A datagram that did not leave is never answered and counts as lost.
    lane.Socket.SendTo(lane.DestinationPort, *datagram);
}

void GameRateDriver::Receive(size_t index, GameRateResult& result) {
    PlayerState& state = Players[index];
    while (const auto received = state.Player.Lane.Socket.TryReceiveStamped(ReceiveBuffer)) {
        const int64_t arrived = received->ArrivedNanoseconds != 0 ? received->ArrivedNanoseconds : RealTimeNanoseconds();
        std::span<const uint8_t> datagram(ReceiveBuffer.data(), std::min(received->Length, ReceiveBuffer.size()));
        if (state.Player.QuakeWorld) {
            const auto payload = QuakeWorldPayload(datagram, QuakeWorldServerHeaderSize);
            if (!payload) {
                ++result.Foreign;
                continue;
            }
            datagram = *payload;
        }
        Take(state, datagram, arrived, result);
    }
}

void GameRateDriver::Take(PlayerState& state, std::span<const uint8_t> datagram, int64_t arrived,
                          GameRateResult& result) {
    const GameCheck check = CheckGameDatagram(datagram);
    uint64_t* fault = nullptr;
    if (check.Result == GameCheck::Kind::NotGame) fault = &result.Foreign;
    else if (check.Result == GameCheck::Kind::Corrupt) fault = &result.Corrupt;
    else if (check.ConnectionId != state.Player.Lane.ConnectionId) fault = &result.Misrouted;
    if (fault) {
        ++*fault;
        return;
    }
    Outstanding& slot = state.Ring[check.Sequence % RingSize];
    // A duplicate, or an answer so late that the ring moved on: not counted again.
    if (!slot.Waiting || slot.Sequence != check.Sequence) return;
    slot.Waiting = false;
    ++result.Answered;
    result.Microseconds.push_back(static_cast<double>(arrived - slot.SentNanoseconds) / 1000.0);
}

}  // namespace relvane::bench
