#pragma once
// Whether an endpoint keeps looking for datagrams for a moment before it
// sleeps. Waking a sleeping thread costs more than relaying a datagram when
// the peers answer within microseconds (a game server on the same machine,
// a burst of traffic); when they answer after milliseconds, as across a
// network, looking first would only burn the processor. So an endpoint
// looks first only while its waits are short: a wait that ends within the
// window keeps it (or makes it) open, a longer one closes it. A closed
// window costs nothing: the loop sleeps at once.

#include <chrono>
#include <cstdint>

#include "PlatformThread.h"

namespace relvane {

class SpinBeforeSleep {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds Window{50};

    // Waits after a look in vain before the window may open again.
    static constexpr int WaitsAfterALookInVain = 8;

    // How long the next wait may look before it sleeps: Window, or zero.
    std::chrono::microseconds NextLook() const { return Open ? Window : std::chrono::microseconds{0}; }
    // A wait ended after lasting this long, looking and sleeping together.
    void Waited(Clock::duration lasted) {
        if (Closed > 0) {
            --Closed;
            Open = false;
            return;
        }
        Open = lasted <= Window;
    }
    // A look through the whole window found nothing: a reply that came
    // quickly once does not mean the next will, as when one loop answers a
    // player and the player's next datagram is a frame away. Looking costs
    // the processor; it stays closed for a few waits.
    void LookedInVain() {
        Open = false;
        Closed = WaitsAfterALookInVain;
    }

    // One wait of a serving loop: look(0) without waiting, letting the
    // threads that are ready to run go first whenever nothing is there,
    // for as long as NextLook() allows; then look(limitMicroseconds) once.
    // look returns its outcome; found(outcome) tells whether the look found
    // something (or failed): a look that did ends the wait at once.
    template <typename Look, typename Found>
    auto Wait(Look&& look, Found&& found, int64_t limitMicroseconds) {
        const Clock::time_point start = Clock::now();
        // A loop serves many sockets: with the window closed, a look and a
        // yield before the sleep cost two calls per wake and rarely find anything.
        if (!Open) {
            auto outcome = look(limitMicroseconds);
            Waited(Clock::now() - start);
            return outcome;
        }
        const Clock::time_point lookUntil = start + NextLook();
        do {
            auto atOnce = look(int64_t{0});
            if (found(atOnce)) {
                Waited(Clock::now() - start);
                return atOnce;
            }
            YieldToReadyThreads();
        } while (Clock::now() < lookUntil);
        auto outcome = look(limitMicroseconds);
        LookedInVain();
        return outcome;
    }

private:
    bool Open = false;
    int Closed = 0;  // waits left before the window may open again
};

}  // namespace relvane
