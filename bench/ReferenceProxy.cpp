#include "ReferenceProxy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "GameWire.h"
#include "LoopbackSocket.h"

namespace relvane::bench {
namespace {

constexpr int StartAttempts = 3;
const char* const SocatProgram = "/usr/bin/socat";
const char* const NginxProgram = "/usr/sbin/nginx";
const char* const NginxStreamModule = "/usr/lib/nginx/modules/ngx_stream_module.so";

bool Executable(const char* path) { return ::access(path, X_OK) == 0; }

std::string NginxConfiguration(const std::string& directory, ProxyKind kind, uint16_t listenPort, uint16_t upstreamPort) {
    const std::string workers = kind == ProxyKind::NginxOneWorker ? "1" : "auto";
    const std::string reuse = kind == ProxyKind::NginxOneWorker ? "" : " reuseport";
    return "load_module " + std::string(NginxStreamModule) + ";\n"
           "daemon off;\n"
           "worker_processes " + workers + ";\n"
           "pid " + directory + "/nginx.pid;\n"
           "error_log " + directory + "/error.log;\n"
           "events { worker_connections 4096; }\n"
           "stream {\n"
           "  server {\n"
           "    listen 127.0.0.1:" + std::to_string(listenPort) + " udp" + reuse + ";\n"
           "    proxy_pass 127.0.0.1:" + std::to_string(upstreamPort) + ";\n"
           "    proxy_timeout 60s;\n"
           "  }\n"
           "}\n";
}

}  // namespace

std::string ReferenceProxy::MissingPackage(ProxyKind kind) {
    if (kind == ProxyKind::Socat) return Executable(SocatProgram) ? "" : "socat";
    if (!Executable(NginxProgram)) return "nginx";
    return ::access(NginxStreamModule, R_OK) == 0 ? "" : "libnginx-mod-stream";
}

std::unique_ptr<ReferenceProxy> ReferenceProxy::Start(ProxyKind kind, uint16_t upstreamPort, std::string* failure) {
    for (int attempt = 0; attempt < StartAttempts; ++attempt) {
        std::unique_ptr<ReferenceProxy> proxy(new ReferenceProxy());
        if (!proxy->Spawn(kind, upstreamPort, failure)) return nullptr;
        if (proxy->Forwards()) return proxy;
        // Most likely another program took the port in the meantime: try another.
        *failure = "the proxy did not forward a datagram";
    }
    return nullptr;
}

bool ReferenceProxy::Spawn(ProxyKind kind, uint16_t upstreamPort, std::string* failure) {
    char pattern[] = "/tmp/relvane-proxy-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return *failure = "cannot create a temporary directory", false;
    Directory = pattern;
    const std::optional<uint16_t> port = PickFreeUdpPort();
    if (!port) return *failure = "no free UDP port", false;
    ListeningPort = *port;
    std::vector<std::string> arguments;
    if (kind == ProxyKind::Socat) {
        arguments = {SocatProgram, "UDP4-LISTEN:" + std::to_string(ListeningPort) + ",bind=127.0.0.1,fork,reuseaddr",
                     "UDP4:127.0.0.1:" + std::to_string(upstreamPort)};
    } else {
        const std::string configuration = Directory + "/nginx.conf";
        std::ofstream(configuration) << NginxConfiguration(Directory, kind, ListeningPort, upstreamPort);
        arguments = {NginxProgram, "-p", Directory, "-e", Directory + "/error.log", "-c", configuration};
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ChildPid = ::fork();
    if (ChildPid == 0) {
        // Its own process group, so that socat's children and nginx's workers end with it.
        ::setpgid(0, 0);
        if (quiet >= 0) {
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (quiet >= 0) ::close(quiet);
    if (ChildPid < 0) return *failure = "fork failed", false;
    return true;
}

// A game datagram sent through the proxy comes back as the game port's echo.
bool ReferenceProxy::Forwards() const {
    std::optional<LoopbackSocket> probe = LoopbackSocket::Open();
    if (!probe) return false;
    const Datagram datagram = MakeGameDatagram(32, 0xFFFF0000u, 1);
    std::vector<uint8_t> buffer(2048);
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (probe->SendTo(ListeningPort, datagram) && probe->Receive(buffer, std::chrono::milliseconds(250))) return true;
        int status = 0;
        if (::waitpid(ChildPid, &status, WNOHANG) == ChildPid) return false;  // it ended: the port was taken
    }
    return false;
}

void ReferenceProxy::Stop() {
    if (ChildPid <= 0) return;
    ::kill(-ChildPid, SIGTERM);
    ::kill(ChildPid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (::waitpid(ChildPid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-ChildPid, SIGKILL);
            ::waitpid(ChildPid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-ChildPid, SIGKILL);  // socat's forked children, if any are left
    ChildPid = -1;
}

ReferenceProxy::~ReferenceProxy() {
    Stop();
    if (!Directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(Directory, ignored);
    }
}

}  // namespace relvane::bench
