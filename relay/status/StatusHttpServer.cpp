#include "status/StatusHttpServer.h"

#include <httplib.h>

#include <thread>

#include "status/StatusFormats.h"
#include "status/StatusPage.h"

namespace relvane {
namespace {

// Long enough for a slow phone, short enough that a stalled client lets
// the worker go soon.
constexpr time_t ClientTimeoutSeconds = 5;

bool Allowed(const StatusSettings& settings, const std::string& remoteAddress) {
    if (!settings.Allow) return true;
    // The server writes an IPv6 peer without brackets ("::1") and a
    // link-local one with its interface's name ("fe80::1%eth0"), which the
    // list does not look at; an IPv4 peer on an IPv6 socket comes
    // IPv4-mapped, which the list matches as IPv4.
    const std::optional<SocketAddress> address = ParseSocketAddress(remoteAddress.substr(0, remoteAddress.find('%')), 0);
    return address && settings.Allow->Allows(*address);
}

void Route(httplib::Server& server, const StatusSampler& sampler, const StatusSettings& settings) {
    server.set_pre_routing_handler([&settings](const httplib::Request& request, httplib::Response& response) {
        if (Allowed(settings, request.remote_addr)) return httplib::Server::HandlerResponse::Unhandled;
        response.status = 403;
        response.set_content("Forbidden: StatusAllow does not name this address\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/metrics", [&sampler](const httplib::Request&, httplib::Response& response) {
        response.set_content(MetricsText(sampler.Report()), "text/plain; version=0.0.4; charset=utf-8");
    });
    server.Get("/status.json", [&sampler](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(StatusJson(sampler.Report()), "application/json");
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(StatusPageHtml(), "text/html; charset=utf-8");
    });
}

}  // namespace

struct StatusHttpServer::Serving {
    httplib::Server Server;
    std::thread Thread;
};

bool StatusHttpServer::Available() { return true; }

StatusHttpServer::StatusHttpServer(const StatusSampler& sampler, StatusSettings settings)
    : Sampler(sampler), Settings(std::move(settings)), Serves(std::make_unique<Serving>()) {
    httplib::Server& server = Serves->Server;
    // One worker: the endpoint is for a scraper and a person or two.
    server.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server.set_read_timeout(ClientTimeoutSeconds, 0);
    server.set_write_timeout(ClientTimeoutSeconds, 0);
    server.set_keep_alive_timeout(ClientTimeoutSeconds);
    server.set_payload_max_length(4096);
    Route(server, Sampler, Settings);
}

StatusHttpServer::~StatusHttpServer() {
    Serves->Server.stop();
    if (Serves->Thread.joinable()) Serves->Thread.join();
}

uint16_t StatusHttpServer::Open() {
    // The server reads the text as a numeric host: an IPv6 one without
    // brackets ("::" listens at every address of both families).
    const std::string host = FormatHostAddress(Settings.Address);
    if (Settings.Port == 0) {
        const int port = Serves->Server.bind_to_any_port(host);
        return port > 0 ? static_cast<uint16_t>(port) : 0;
    }
    return Serves->Server.bind_to_port(host, Settings.Port) ? Settings.Port : 0;
}

void StatusHttpServer::Start() {
    Serves->Thread = std::thread([serving = Serves.get()] { serving->Server.listen_after_bind(); });
}

}  // namespace relvane
