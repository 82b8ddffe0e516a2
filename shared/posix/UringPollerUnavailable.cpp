#include "posix/UringPoller.h"

// The build without liburing: epoll only.

namespace relvane {

std::string UringUnavailableReason() { return "built without liburing"; }

std::unique_ptr<PollerBackend> OpenUringPoller() { return nullptr; }

}  // namespace relvane
