#pragma once
// What a loop calls when a socket it watches has a datagram waiting. An
// object registered on a loop implements it for each socket it owns.
//
// Loop thread only.

namespace relvane {

class ReadinessHandler {
public:
    // A datagram (or an error) is waiting on the handle this was watched for.
    virtual void OnReadable() = 0;

protected:
    ~ReadinessHandler() = default;
};

}  // namespace relvane
