#pragma once
// The status endpoint: a small HTTP server (cpp-httplib) on a thread of its
// own, with one worker, that answers GET /metrics, GET /status.json and
// GET / from reports the sampler takes; it never touches a loop, so a slow
// or stalled client slows nobody but itself and the clients behind it.
// Requests from sources outside StatusAllow get 403 and nothing else.
// Where the relay is built without the HTTP library (Windows), Open()
// binds nothing and returns 0.
//
// Threads: Open(), Start() and the destructor on the relay's main thread;
// the handlers run on the server's worker.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "StatusSettings.h"
#include "status/StatusSampler.h"

namespace relvane {

class StatusHttpServer {
public:
    // The sampler must outlive the server.
    StatusHttpServer(const StatusSampler& sampler, StatusSettings settings);
    ~StatusHttpServer();  // stops serving and joins the thread
    StatusHttpServer(const StatusHttpServer&) = delete;
    StatusHttpServer& operator=(const StatusHttpServer&) = delete;

    // Binds Settings.Address at Settings.Port (0: the system chooses). The
    // port bound, or 0 when it could not be bound.
    uint16_t Open();
    // False where the relay was built without the HTTP library.
    static bool Available();
    // Serves on its own thread from now on.
    void Start();

private:
    struct Serving;  // the library's server and its thread

    const StatusSampler& Sampler;
    const StatusSettings Settings;
    std::unique_ptr<Serving> Serves;
};

}  // namespace relvane
