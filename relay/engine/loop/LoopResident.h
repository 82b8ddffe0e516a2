#pragma once
// What a loop keeps alive: an endpoint, or anything else that lives on one
// loop from its registration until it lets the loop release it. Typed, so a
// loop holds its residents as what they are and ends each through its own
// destructor.
//
// Threads: a resident is destroyed on its loop's thread, or after the loop's
// thread has ended on the thread that ends the loop.

namespace relvane {

class LoopResident {
public:
    virtual ~LoopResident() = default;

protected:
    LoopResident() = default;
    LoopResident(const LoopResident&) = default;
    LoopResident& operator=(const LoopResident&) = default;
};

}  // namespace relvane
