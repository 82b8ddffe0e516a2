// The status endpoint of a relay carrying two NetQuake players and a
// QuakeWorld session, with one client refused: /metrics in Prometheus's text
// format with counts that match what was sent, /status.json naming each
// player's addresses, StatusAllow, the addresses it listens at, the settings
// that turn it on, and a stalled HTTP client beside a game.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <httplib.h>

#include "ConsoleRelay.h"
#include "InterfaceAddresses.h"
#include "PlatformSockets.h"
#include "PlayingRelay.h"
#include "RelaySettings.h"
#include "RemoteControlPacket.h"
#include "ScratchFolder.h"
#include "TcpTestClient.h"

namespace relvane::testing {
namespace {

// A sample of the text format: name, labels and value.
struct Sample {
    std::string Name;
    std::map<std::string, std::string> Labels;
    double Value = 0;
};

// Parses the text exposition format (0.0.4) strictly: every line is a HELP
// or TYPE comment or a sample; each sample belongs to a family whose TYPE
// came before it; counters are named _total. Failures are test failures.
std::vector<Sample> ParsePrometheusText(const std::string& text) {
    static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .+)");
    static const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
    static const std::regex sample(
        R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{((?:[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\.)*",?)*)\})? ([-+]?[0-9.eE+-]+|NaN|[+-]Inf))");
    static const std::regex label(R"re(([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\.)*)")re");
    std::map<std::string, std::string> types;
    std::vector<Sample> samples;
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the text ends with a line end";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, help)) continue;
        if (std::regex_match(line, match, type)) {
            EXPECT_TRUE(types.emplace(match[1], match[2]).second) << "two TYPE lines for " << match[1];
            EXPECT_TRUE(match[2] != "counter" || match[1].str().ends_with("_total")) << match[1];
            continue;
        }
        if (!std::regex_match(line, match, sample)) {
            ADD_FAILURE() << "not a line of the text format: " << line;
            continue;
        }
        Sample parsed{match[1], {}, std::stod(match[4])};
        EXPECT_TRUE(parsed.Name.starts_with("relvane_")) << parsed.Name;
        EXPECT_TRUE(types.contains(parsed.Name)) << "no TYPE before " << parsed.Name;
        const std::string labels = match[3];
        for (std::sregex_iterator it(labels.begin(), labels.end(), label), end; it != end; ++it)
            parsed.Labels[(*it)[1]] = (*it)[2];
        samples.push_back(parsed);
    }
    return samples;
}

std::optional<double> ValueOf(const std::vector<Sample>& samples, const std::string& name,
                              const std::map<std::string, std::string>& labels = {}) {
    for (const Sample& sample : samples)
        if (sample.Name == name && sample.Labels == labels) return sample.Value;
    return std::nullopt;
}

// The number after "key": in a flat JSON text, from offset on.
std::optional<uint64_t> JsonNumber(const std::string& json, const std::string& key, size_t offset = 0) {
    const size_t at = json.find("\"" + key + "\":", offset);
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(json.substr(at + key.size() + 3));
}

// The JSON object of the connection whose client is client, or empty.
std::string ConnectionOf(const std::string& json, const std::string& client) {
    const size_t at = json.find("\"client\":\"" + client + "\"");
    if (at == std::string::npos) return {};
    const size_t begin = json.rfind('{', at);
    return json.substr(begin, json.find('}', at) - begin + 1);
}

std::string Loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

class StatusEndpointTest : public PlayingRelay {};

TEST_F(StatusEndpointTest, MetricsParseAsPrometheusTextAndCountWhatWasSent) {
    StartStatus();
    ASSERT_NO_FATAL_FAILURE(ConnectEveryone());
    for (int round = 0; round < 25; ++round) ASSERT_NO_FATAL_FAILURE(PlayRound());

    const std::optional<std::string> text = Get("/metrics");
    ASSERT_TRUE(text);
    const std::vector<Sample> samples = ParsePrometheusText(*text);
    EXPECT_EQ(ValueOf(samples, "relvane_datagrams_total", {{"from", "client"}}), SentByClients);
    EXPECT_EQ(ValueOf(samples, "relvane_datagrams_total", {{"from", "server"}}), SentByServers);
    EXPECT_EQ(ValueOf(samples, "relvane_live", {{"kind", "netquake"}}), 2);
    EXPECT_EQ(ValueOf(samples, "relvane_live", {{"kind", "quakeworld"}}), 1);
    EXPECT_EQ(ValueOf(samples, "relvane_live", {{"kind", "ipx"}}), 0);
    EXPECT_EQ(ValueOf(samples, "relvane_live", {{"kind", "quakeworld_child"}}), 0) << "held out by the fixture";
    EXPECT_EQ(ValueOf(samples, "relvane_live", {{"kind", "flow"}}), 1) << "the waiting stranger's";
    EXPECT_EQ(ValueOf(samples, "relvane_dropped_total", {{"reason", "address_share"}}), 1);
    EXPECT_EQ(ValueOf(samples, "relvane_dropped_total", {{"reason", "flow_bound"}}), 0);
    for (const char* reason : {"query_budget", "bad_shape", "send_error", "console_lines"})
        EXPECT_TRUE(ValueOf(samples, "relvane_dropped_total", {{"reason", reason}})) << reason;
    EXPECT_TRUE(ValueOf(samples, "relvane_build_info", {{"version", RELVANE_VERSION}}));
    EXPECT_TRUE(ValueOf(samples, "relvane_event_loops", {{"backend", RelayStatusService::LoopBackend()}}));
    const std::optional<double> clientBytes = ValueOf(samples, "relvane_bytes_total", {{"from", "client"}});
    ASSERT_TRUE(clientBytes);
    EXPECT_GE(*clientBytes, static_cast<double>(Players[0].GameBytes + Players[1].GameBytes));
}

TEST_F(StatusEndpointTest, StatusJsonListsTheThreePlayersWithTheirAddressesAndFigures) {
    StartStatus();
    ASSERT_NO_FATAL_FAILURE(ConnectEveryone());
    for (int round = 0; round < 10; ++round) ASSERT_NO_FATAL_FAILURE(PlayRound());

    const std::optional<std::string> json = Get("/status.json");
    ASSERT_TRUE(json);
    EXPECT_NE(json->find("\"listeners\":[{\"family\":\"ipv4\",\"address\":\"0.0.0.0:" + std::to_string(ListenPort)),
              std::string::npos)
        << *json;
    for (const NetQuakePlayer& player : Players) {
        const std::string connection = ConnectionOf(*json, Loopback(player.Client.Port()));
        ASSERT_FALSE(connection.empty()) << *json;
        EXPECT_NE(connection.find("\"kind\":\"netquake\""), std::string::npos) << connection;
        EXPECT_NE(connection.find("\"server\":\"" + Loopback(player.GameSocket.Port()) + "\""), std::string::npos)
            << connection;
        EXPECT_NE(connection.find("\"pool\":\"0.0.0.0\""), std::string::npos) << connection;
        EXPECT_EQ(JsonNumber(connection, "datagrams_from_client"), player.GameDatagrams);
        EXPECT_EQ(JsonNumber(connection, "bytes_from_client"), player.GameBytes);
        EXPECT_EQ(JsonNumber(connection, "datagrams_from_server"), player.Replies);
    }
    const std::string session = ConnectionOf(*json, Loopback(QwClient->Port()));
    ASSERT_FALSE(session.empty()) << *json;
    EXPECT_NE(session.find("\"kind\":\"quakeworld\""), std::string::npos) << session;
    EXPECT_NE(session.find("\"server\":\"" + Loopback(QwServer.Port()) + "\""), std::string::npos) << session;
    EXPECT_EQ(JsonNumber(session, "datagrams_from_client"), QwSequence);
    EXPECT_EQ(JsonNumber(session, "datagrams_from_server"), QwSequence);
    EXPECT_EQ(ConnectionOf(*json, Loopback(RefusedStranger.Port())), "") << "a refused client is no player";
    EXPECT_NE(json->find("\"target\":{\"server\":\"127.0.0.1\""), std::string::npos) << *json;
}

TEST_F(StatusEndpointTest, RemoteControlSetIsTheTargetsLastSettingWithItsSource) {
    StartStatus();
    const RemoteControlPacket::Bytes set = RemoteControlPacket::Set({127, 0, 0, 9}, 27500).Encode();
    ASSERT_TRUE(Client.SendTo(ListenPort, Datagram(set.begin(), set.end())));
    ASSERT_TRUE(Client.Receive());
    const std::optional<std::string> json = Get("/status.json");
    ASSERT_TRUE(json);
    EXPECT_NE(json->find("\"target\":{\"server\":\"127.0.0.9\",\"port\":27500,\"set_by\":\"remote control\","
                         "\"source\":\"" + Loopback(Client.Port()) + "\"}"),
              std::string::npos)
        << *json;
}

struct AllowCase {
    const char* Allow;
    int Status;
};

std::string AllowCaseName(const ::testing::TestParamInfo<AllowCase>& info) {
    static const char* const names[] = {"OtherRange", "OtherLoopbackAddress", "BlankThisMachine", "ThisAddress",
                                        "Anyone"};
    return names[info.index];
}

class StatusAllowTest : public PlayingRelay, public ::testing::WithParamInterface<AllowCase> {};

TEST_P(StatusAllowTest, OnlyAddressesItNamesGetAnAnswer) {
    StatusSettings settings;
    settings.Allow = RemoteAllowList::Parse(GetParam().Allow, InterfaceAddresses());
    StartStatus(settings);
    for (const char* path : {"/", "/metrics", "/status.json"}) {
        httplib::Client client("127.0.0.1", StatusPort);
        client.set_read_timeout(10, 0);
        const httplib::Result result = client.Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, GetParam().Status) << path;
        if (GetParam().Status == 403) {
            EXPECT_EQ(result->body.find("relvane_"), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, StatusAllowTest,
                         ::testing::Values(AllowCase{"10.0.0.0/8", 403}, AllowCase{"127.0.0.2", 403},
                                           AllowCase{"", 200}, AllowCase{"127.0.0.1", 200}, AllowCase{"*", 200}),
                         AllowCaseName);

struct ListenCase {
    const char* Name;
    const char* StatusAddress;
    std::vector<const char*> AnsweredAt;  // hosts a client reaches it by
};

void PrintTo(const ListenCase& listen, std::ostream* out) { *out << listen.Name; }

class StatusAddressTest : public PlayingRelay, public ::testing::WithParamInterface<ListenCase> {
protected:
    void SetUp() override {
        if (const std::optional<std::string> why = WhyNoIpv6Loopback()) GTEST_SKIP() << *why;
        PlayingRelay::SetUp();
    }
};

TEST_P(StatusAddressTest, MetricsAreAnsweredAtTheAddressesItNames) {
    StatusSettings settings;
    const std::optional<SocketAddress> address = ParseHostAddress(GetParam().StatusAddress);
    ASSERT_TRUE(address);
    settings.Address = *address;
    ASSERT_NO_FATAL_FAILURE(StartStatus(settings));
    for (const char* host : GetParam().AnsweredAt) {
        httplib::Client client(host, StatusPort);
        client.set_connection_timeout(10, 0);
        client.set_read_timeout(10, 0);
        const httplib::Result result = client.Get("/metrics");
        ASSERT_TRUE(result) << host;
        EXPECT_EQ(result->status, 200) << host;
        EXPECT_NE(result->body.find("relvane_datagrams_total"), std::string::npos) << host;
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, StatusAddressTest,
                         ::testing::Values(ListenCase{"Ipv6Loopback", "::1", {"::1"}},
                                           ListenCase{"Ipv6LoopbackInBrackets", "[::1]", {"::1"}},
                                           ListenCase{"EveryAddressOfBothFamilies", "::", {"::1", "127.0.0.1"}}),
                         [](const ::testing::TestParamInfo<ListenCase>& info) { return std::string(info.param.Name); });

TEST_F(StatusEndpointTest, AStalledHttpClientLeavesTheGameRoundTripAsItWas) {
    StartStatus();
    ASSERT_NO_FATAL_FAILURE(ConnectEveryone());
    // One client sends half a request and waits; another asks for the page
    // again and again and never reads: the endpoint's one worker is held.
    TcpTestClient half, unread;
    ASSERT_TRUE(half.Connect(StatusPort));
    ASSERT_TRUE(half.Send("GET /metrics HTTP/1.1\r\nHost: relay\r\n"));
    ASSERT_TRUE(unread.Connect(StatusPort));
    std::string requests;
    for (int i = 0; i < 200; ++i) requests += "GET / HTTP/1.1\r\nHost: relay\r\n\r\n";
    ASSERT_TRUE(unread.Send(requests));
    // The game goes on, every round answered.
    for (int round = 0; round < 200; ++round) ASSERT_NO_FATAL_FAILURE(PlayRound()) << "round " << round;
    // And once the stalled clients time out, the endpoint answers again.
    EXPECT_TRUE(Eventually([this] { return Get("/metrics").has_value(); }, std::chrono::seconds(30)));
}

TEST(StatusSettingsTest, ReadFromTheSettingsFile) {
    struct Case {
        const char* File;
        uint16_t Port;
        SocketAddress Address;
        const char* Allowed;  // an address StatusAllow must allow, or empty
        const char* Refused;  // one it must refuse
        size_t Notes;
    };
    const SocketAddress loopback = MakeIpv4Address({127, 0, 0, 1}, 0);
    const Case cases[] = {
        {"[Proxy]\n", 0, loopback, "127.0.0.1", "10.1.1.1", 0},
        {"[Proxy]\nStatusPort=26001\n", 26001, loopback, "127.0.0.1", "10.1.1.1", 0},
        {"[Proxy]\nStatusPort=0x6591\nStatusAddress=0.0.0.0\nStatusAllow=10.0.0.0/8\n", 26001,
         MakeIpv4Address({0, 0, 0, 0}, 0), "10.1.1.1", "127.0.0.1", 0},
        {"[Proxy]\nStatusPort=26001\nStatusAddress=relay.example\nStatusAllow=nobody,*\n", 26001, loopback,
         "10.1.1.1", "", 2},
        // IPv6 entries, and the blank default's ::1.
        {"[Proxy]\nStatusPort=26001\n", 26001, loopback, "::1", "2001:db8::5", 0},
        {"[Proxy]\nStatusPort=26001\nStatusAllow=2001:db8::/32, [::1]\n", 26001, loopback, "2001:db8::5",
         "127.0.0.1", 0},
        {"[Proxy]\nStatusPort=26001\nStatusAllow=10.0.0.0/8, ::1/129\n", 26001, loopback, "::ffff:10.1.1.1",
         "::1", 1},
        // IPv6 addresses to listen at: plain, in brackets, every address.
        {"[Proxy]\nStatusPort=26001\nStatusAddress=::1\n", 26001, MakeIpv6Address(Loopback6, 0), "::1", "10.1.1.1",
         0},
        {"[Proxy]\nStatusPort=26001\nStatusAddress=[2001:db8::5]\n", 26001,
         MakeIpv6Address(*ParseIpv6("2001:db8::5"), 0), "127.0.0.1", "10.1.1.1", 0},
        {"[Proxy]\nStatusPort=26001\nStatusAddress=::\n", 26001, MakeIpv6Address({}, 0), "127.0.0.1", "10.1.1.1", 0},
        // A port has a key of its own.
        {"[Proxy]\nStatusPort=26001\nStatusAddress=[::1]:8080\n", 26001, loopback, "127.0.0.1", "10.1.1.1", 1},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        folder.Write("relvane.ini", c.File);
        const RelaySettings settings = RelaySettings::Load(RelaySettingsFile);
        EXPECT_EQ(settings.Status.Port, c.Port) << c.File;
        EXPECT_EQ(settings.Status.Enabled(), c.Port != 0) << c.File;
        EXPECT_EQ(settings.Status.Address, c.Address) << c.File;
        EXPECT_EQ(settings.Notes.size(), c.Notes) << c.File;
        ASSERT_TRUE(settings.Status.Allow) << c.File;
        EXPECT_TRUE(settings.Status.Allow->Allows(*ParseSocketAddress(c.Allowed, 0))) << c.File;
        if (*c.Refused) {
            EXPECT_FALSE(settings.Status.Allow->Allows(*ParseSocketAddress(c.Refused, 0))) << c.File;
        }
    }
}

TEST(StatusSettingsTest, AnUnreadableAddressIsNamedAndLoopbackIsUsed) {
    ScratchFolder folder;
    folder.Write("relvane.ini", "[Proxy]\nStatusAddress=status.example\n");
    const RelaySettings settings = RelaySettings::Load(RelaySettingsFile);
    EXPECT_EQ(settings.Notes,
              std::vector<std::string>{"StatusAddress ignores status.example : not an IP address; 127.0.0.1 is used"});
}

TEST(StatusSettingsTest, AnUnreadableAllowEntryIsNamed) {
    ScratchFolder folder;
    folder.Write("relvane.ini", "[Proxy]\nStatusAllow=2001:db8::g, 10.0.0.0/8\n");
    const RelaySettings settings = RelaySettings::Load(RelaySettingsFile);
    EXPECT_EQ(settings.Notes, std::vector<std::string>{"StatusAllow ignores 2001:db8::g : not an IP address or range"});
}

TEST(StatusSettingsTest, TheEndpointIsOffWhenStatusPortIsAbsent) {
    ScratchFolder folder;
    folder.Write("relvane.ini", "[Proxy]\nLocalPort=0\nIPX=0\nStatusAddress=127.0.0.1\n");
    std::FILE* log = std::tmpfile();
    ConsoleRelayOptions options;
    options.LogStream = log;
    options.ErrorStream = log;
    {
        // Ended before the log is read and closed: its writer thread writes
        // there until the relay is gone.
        ConsoleRelay relay(options);
        ASSERT_TRUE(relay.Start());
        EXPECT_EQ(relay.StatusPort(), 0);
        relay.Shutdown();
    }
    std::rewind(log);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), log));
    std::fclose(log);
    EXPECT_EQ(text.find("Status"), std::string::npos) << text;
}

}  // namespace
}  // namespace relvane::testing
