#pragma once
// Players at a game's rate, all driven from the calling thread with one poll
// loop and a timer wheel (TimerWheel), so that a few hundred players cost the
// benchmark little and it is not what limits the figures on a small machine.
// Each player sends a game datagram every 1/rate seconds, the players spread
// evenly over that period; the fake server answers each one, and every
// answer is checked (contents, connection, sequence) and timed.
//
// The thread wakes only at the wheel's slots: it then takes every answer that
// has arrived and sends what is due. The system stamps each answer with its
// arrival time, so reading it up to a slot later does not lengthen its round
// trip, and a few thousand wake-ups a second serve tens of thousands of
// datagrams.
//
// The driving thread asks for a real-time priority while it drives (as
// root): a relay with a thread per connection puts hundreds of threads in
// the run queue, and a driver that waits behind them would send late and
// make the relay's figures look better than they are.
//
// NetQuake players send bare game datagrams to their lane's port (a
// connection endpoint, or a proxy); QuakeWorld players wrap them in the
// client's sequenced packet (with their qport) and get them back in the
// server's. One thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "GameWire.h"
#include "SocketPoller.h"
#include "TrafficLane.h"

namespace relvane::bench {

struct GamePlayer {
    TrafficLane Lane;
    bool QuakeWorld = false;
};

struct GameRateResult {
    std::vector<double> Microseconds;  // round trips of the answered datagrams
    uint64_t Sent = 0;
    uint64_t Answered = 0;
    uint64_t Lost = 0;       // sent and never answered (or answered after the player's ring moved on)
    uint64_t Misrouted = 0;  // another player's answer
    uint64_t Corrupt = 0;    // game magic, wrong contents
    uint64_t Foreign = 0;    // anything else
    double Seconds = 0;      // length of the sending
    double LargestLagMs = 0; // latest that a slot's datagrams left after they were due
    uint64_t SkippedSlots = 0;
    double DriverCpuSeconds = 0;  // this thread's CPU time over the run
    bool DriverRealTime = false;  // the driving thread ran at a real-time priority
};

class GameRateDriver {
public:
    GameRateDriver(std::vector<GamePlayer> players, double perSecond, size_t size);

    // Sends for duration, then waits a little for the last answers. False
    // only when the sockets cannot be watched.
    bool Run(std::chrono::milliseconds duration, GameRateResult& result);

private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t RingSize = 256;  // answers later than RingSize/rate seconds count as lost

    struct Outstanding {
        uint32_t Sequence = 0;
        int64_t SentNanoseconds = 0;  // CLOCK_REALTIME, the clock of the arrival stamps
        bool Waiting = false;
    };
    struct PlayerState {
        GamePlayer Player;
        uint32_t Sent = 0;
        std::array<Outstanding, RingSize> Ring{};
    };

    void Send(size_t index, GameRateResult& result);
    void Receive(size_t index, GameRateResult& result);
    void Take(PlayerState& state, std::span<const uint8_t> datagram, int64_t arrived, GameRateResult& result);
    // Every answer waiting now.
    void ReceiveReady(SocketPoller& poller, GameRateResult& result);
    void Drain(SocketPoller& poller, GameRateResult& result);
    uint64_t StillWaiting() const;

    std::vector<PlayerState> Players;
    const Clock::duration Interval;
    const size_t Size;
    Datagram GameBuffer;
    Datagram PacketBuffer;
    std::vector<uint8_t> ReceiveBuffer;
};

}  // namespace relvane::bench
