#pragma once
// Whether an endpoint keeps looking for datagrams for a moment before it
// sleeps. Waking a sleeping thread costs more than relaying a datagram when
// the peers answer within microseconds (a game server on the same machine,
// a burst of traffic); when they answer after milliseconds, as across a
// network, looking first would only burn the processor. So an endpoint
// looks first only while its waits are short: a wait that ends within the
// window keeps it (or makes it) open, a longer one closes it. A closed
// window costs one look and one yield per wait.

#include <chrono>
#include <cstdint>

#include "PlatformThread.h"

namespace relvane {

class SpinBeforeSleep {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds Window{50};

    // How long the next wait may look before it sleeps: Window, or zero.
    std::chrono::microseconds NextLook() const { return Open ? Window : std::chrono::microseconds{0}; }
    // A wait ended after lasting this long, looking and sleeping together.
    void Waited(Clock::duration lasted) { Open = lasted <= Window; }

    // One wait of a serving loop: look(0) without waiting, letting the
    // threads that are ready to run go first whenever nothing is there,
    // for as long as NextLook() allows; then look(limitMicroseconds) once.
    // look returns its outcome; found(outcome) tells whether the look found
    // something (or failed): a look that did ends the wait at once.
    template <typename Look, typename Found>
    auto Wait(Look&& look, Found&& found, int64_t limitMicroseconds) {
        const Clock::time_point start = Clock::now();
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
        Waited(Clock::now() - start);
        return outcome;
    }

private:
    bool Open = false;
};

}  // namespace relvane
