#pragma once
// A general-purpose UDP proxy that the benchmark measures beside the relay:
// socat (UDP4-LISTEN with fork: one process per client) or the nginx stream
// proxy (one worker, or one per processor). Started with a configuration of
// its own in a temporary directory, listening on 127.0.0.1 on a port that
// was free a moment ago, forwarding every client to one upstream port; the
// destructor ends it (SIGTERM, then SIGKILL) and removes the directory.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace relvane::bench {

enum class ProxyKind { Socat, NginxOneWorker, NginxAutoWorkers };

class ReferenceProxy {
public:
    // Empty when the proxy can be started here; otherwise what is missing
    // (the Debian package to install).
    static std::string MissingPackage(ProxyKind kind);
    // nullptr with *failure set when it does not come up and forward.
    static std::unique_ptr<ReferenceProxy> Start(ProxyKind kind, uint16_t upstreamPort, std::string* failure);
    ~ReferenceProxy();
    ReferenceProxy(const ReferenceProxy&) = delete;
    ReferenceProxy& operator=(const ReferenceProxy&) = delete;

    uint16_t ListenPort() const { return ListeningPort; }
    // The proxy's first process (nginx's master, whose children are its workers).
    pid_t Pid() const { return ChildPid; }

private:
    ReferenceProxy() = default;
    bool Spawn(ProxyKind kind, uint16_t upstreamPort, std::string* failure);
    bool Forwards() const;
    void Stop();

    pid_t ChildPid = -1;
    uint16_t ListeningPort = 0;
    std::string Directory;
};

}  // namespace relvane::bench
