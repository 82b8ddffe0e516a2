#include "TcpTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace relvane::testing {

TcpTestClient::~TcpTestClient() {
    if (Socket >= 0) ::close(Socket);
}

bool TcpTestClient::Connect(uint16_t port) {
    Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Socket < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool TcpTestClient::Send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        pollfd writable{Socket, POLLOUT, 0};
        if (::poll(&writable, 1, 3000) <= 0) break;
        const ssize_t n = ::send(Socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    return sent > 0;
}

}  // namespace relvane::testing
