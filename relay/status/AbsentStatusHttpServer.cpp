// The status endpoint where the relay is built without its HTTP library
// (Windows): nothing is bound and nothing serves.

#include "status/StatusHttpServer.h"

namespace relvane {

struct StatusHttpServer::Serving {};

bool StatusHttpServer::Available() { return false; }

StatusHttpServer::StatusHttpServer(const StatusSampler& sampler, StatusSettings settings)
    : Sampler(sampler), Settings(std::move(settings)) {}

StatusHttpServer::~StatusHttpServer() = default;

uint16_t StatusHttpServer::Open() { return 0; }

void StatusHttpServer::Start() {}

}  // namespace relvane
