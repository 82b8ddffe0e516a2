// What systemd hears from the relay, at a fake notify socket of the test's
// own (NOTIFY_SOCKET, as systemd sets it for a Type=notify unit): READY=1,
// a status line with the right counts, watchdog pings that stop while a
// loop is hung on purpose and come back when it turns again, and
// STOPPING=1 at the end.

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "PlayingRelay.h"

namespace relvane::testing {
namespace {

// A datagram socket where sd_notify sends, named in this process's
// environment while it lives.
class FakeNotifySocket {
public:
    FakeNotifySocket() {
        Path = (std::filesystem::temp_directory_path() / ("relvane-notify-" + std::to_string(::getpid()))).string();
        ::unlink(Path.c_str());
        Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        Path.copy(address.sun_path, sizeof address.sun_path - 1);
        Bound = ::bind(Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::setenv("NOTIFY_SOCKET", Path.c_str(), 1);
    }
    ~FakeNotifySocket() {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(Socket);
        ::unlink(Path.c_str());
    }
    bool IsBound() const { return Bound; }

    // The next message, or nullopt after limit.
    std::optional<std::string> Next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        pollfd readable{Socket, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t length = ::recv(Socket, buffer, sizeof buffer, 0);
        if (length < 0) return std::nullopt;
        return std::string(buffer, static_cast<size_t>(length));
    }
    // Reads messages until one satisfies wanted; false after limit.
    template <typename Wanted>
    bool WaitFor(Wanted wanted, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline)
            if (const std::optional<std::string> message = Next(std::chrono::milliseconds(200)); message && wanted(*message))
                return true;
        return false;
    }

private:
    std::string Path;
    int Socket = -1;
    bool Bound = false;
};

class ServiceNotifyTest : public PlayingRelay {
protected:
    void SetUp() override {
        // systemd's watchdog asks for a sign every 200 ms; the relay gives
        // one every 100 ms.
        ::setenv("WATCHDOG_USEC", "200000", 1);
        ::unsetenv("WATCHDOG_PID");
        ASSERT_TRUE(Notify.IsBound());
        PlayingRelay::SetUp();
    }
    void TearDown() override {
        PlayingRelay::TearDown();
        ::unsetenv("WATCHDOG_USEC");
    }

    FakeNotifySocket Notify;
};

TEST_F(ServiceNotifyTest, ReadyThenAStatusLineWithTheCountsThenStopping) {
    StartStatus(std::nullopt);
    // The first word the service manager hears, before any status or ping.
    EXPECT_EQ(Notify.Next(), "READY=1");
    ASSERT_NO_FATAL_FAILURE(ConnectEveryone());
    ASSERT_NO_FATAL_FAILURE(PlayRound());
    std::string line;
    EXPECT_TRUE(Notify.WaitFor([&](const std::string& m) {
        line = m;
        return m.starts_with("STATUS=") && m.find("2 connections, 1 QuakeWorld session, 1 flow,") != std::string::npos;
    })) << "last: " << line;
    EXPECT_TRUE(line.starts_with("STATUS=Target 127.0.0.1:" + std::to_string(Server.Port()) + ", ")) << line;
    Status->Stop();
    EXPECT_TRUE(Notify.WaitFor([](const std::string& m) { return m == "STOPPING=1"; }));
}

TEST_F(ServiceNotifyTest, WatchdogPingsStopWhileALoopIsHungAndComeBackAfter) {
    StartStatus(std::nullopt);
    const auto isPing = [](const std::string& m) { return m == "WATCHDOG=1"; };
    ASSERT_TRUE(Notify.WaitFor(isPing));

    // A loop stuck in a handler that does not return.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> hung;
    Engine->LoopPool().Loop(Engine->LoopCount() - 1).Queue([released, &hung] {
        hung.set_value();
        released.wait();
    });
    ASSERT_EQ(hung.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // At most one ping was already on its way; then the pings stop: a full
    // second (five watchdog intervals) passes without one.
    bool silent = false;
    for (int pingsAfterHang = 0; pingsAfterHang < 3 && !silent; ++pingsAfterHang)
        silent = !Notify.WaitFor(isPing, std::chrono::seconds(1));
    EXPECT_TRUE(silent) << "the watchdog is still fed while a loop is hung";

    release.set_value();
    EXPECT_TRUE(Notify.WaitFor(isPing)) << "the pings come back once the loop turns";
}

}  // namespace
}  // namespace relvane::testing
