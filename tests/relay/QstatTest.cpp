// A real server browser, qstat, queries fake game servers through the relay:
// a NetQuake server, whose reply must name the relay's address, not the
// server's, and a QuakeWorld server, whose status must come back as it does
// straight from the server.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "FakeQuakeWorldServer.h"
#include "RelayFixture.h"

namespace relvane::testing {
namespace {

// Output is empty when popen fails; stderr is captured only if the command redirects it, as the
// qstat calls do with 2>&1.
std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    pclose(pipe);
    return output;
}

// Debian installs qstat as quakestat.
std::string QstatProgram() {
    // command -v prints nothing for a missing program; quakestat is tried first, and an empty
    // result makes the tests skip.
    for (const char* name : {"quakestat", "qstat"})
        if (!RunCommand(std::string("command -v ") + name).empty()) return name;
    return "";
}

Datagram ServerInfoReply() {
    // The explicit lengths keep the embedded NUL bytes: 18 bytes are the lead byte and 17 address
    // characters, and the 19 bytes of the next line add the NULs that end the address, name and
    // map.
    std::string body("\x83" "192.168.0.5:26000", 18);
    body += std::string("\0Relvane Test\0e1m1\0", 19);
    body += "\x03\x10\x03";
    Datagram reply = Bytes({0x80, 0, 0, 0});
    reply.insert(reply.end(), body.begin(), body.end());
    // Byte 3 takes the whole datagram's length (4 + 18 + 19 + 3 = 44), which fits in one byte.
    reply[3] = static_cast<uint8_t>(reply.size());
    return reply;
}

using QstatTest = RelayFixture;

TEST_F(QstatTest, ServerBrowserSeesTheRelaysAddress) {
    const std::string qstat = QstatProgram();
    if (qstat.empty()) GTEST_SKIP() << "qstat is not installed (Debian package qstat), or this is Windows, which cannot start that Linux program";
    std::thread server([this] {
        // Answers every server-information request until the test sends
        // itself an empty datagram.
        while (const std::optional<Received> request = Server.Receive(std::chrono::seconds(10))) {
            if (request->Data.empty()) break;
            // Only datagrams with 0x80 first and 0x02 fifth are answered; anything else is ignored
            // until the next receive.
            if (request->Data.size() >= 5 && request->Data[0] == 0x80 && request->Data[4] == 0x02)
                Server.SendTo(request->From, ServerInfoReply());
        }
    });
    const std::string output =
        RunCommand(qstat + " -qs 127.0.0.1:" + std::to_string(ListenPort) + " -raw , -timeout 5 2>&1");
    // The empty datagram ends the server thread; it is sent only after qstat has returned, so join
    // cannot wait on live queries.
    Server.SendTo(Server.Port(), Bytes({}));
    server.join();

    const std::string initLine = Window.Lines().at(0);
    // The relay's own address follows " : " on the window's first line.
    const std::string relayAddress = initLine.substr(initLine.find(" : ") + 3);
    EXPECT_NE(output.find("Relvane Test"), std::string::npos) << output;
    // The address field must be the relay's, and the server's own address from the reply must not
    // appear at all.
    EXPECT_NE(output.find("," + relayAddress + ","), std::string::npos) << output;
    EXPECT_EQ(output.find("192.168.0.5"), std::string::npos) << output;
}

TEST_F(QstatTest, QuakeWorldServerBrowserSeesTheServerThroughTheRelayAsDirectly) {
    const std::string qstat = QstatProgram();
    if (qstat.empty()) GTEST_SKIP() << "qstat is not installed (Debian package qstat), or this is Windows, which cannot start that Linux program";
    FakeQuakeWorldServer quakeWorld("Relvane QW Test");
    Window.SetTarget("127.0.0.1", std::to_string(quakeWorld.Port()));
    const auto query = [&](uint16_t port) {
        return RunCommand(qstat + " -qws 127.0.0.1:" + std::to_string(port) + " -raw , -timeout 5 2>&1");
    };
    const std::string direct = query(quakeWorld.Port());
    const std::string relayed = query(ListenPort);

    const std::string shown = ",Relvane QW Test,e1m1,";
    EXPECT_NE(direct.find("127.0.0.1:" + std::to_string(quakeWorld.Port()) + shown), std::string::npos) << direct;
    EXPECT_NE(relayed.find("127.0.0.1:" + std::to_string(ListenPort) + shown), std::string::npos) << relayed;
    // A status query through the relay starts no child, so the connection count stays at zero.
    EXPECT_EQ(Counters().Connections.load(), 0);
}

}  // namespace
}  // namespace relvane::testing
