// The status's texts from a report: the status line's counts and plurals,
// and JSON that stays JSON whatever text the settings or a client gave.

#include <gtest/gtest.h>

#include "status/StatusFormats.h"

namespace relvane::testing {
namespace {

TEST(StatusFormatsTest, StatusLineNamesEachCountWithItsPlural) {
    struct Case {
        const char* Server;
        int64_t NetQuake, Ipx, QuakeWorld, Flows;
        double FromClients, FromServers;
        const char* Line;
    };
    const Case cases[] = {
        {"", 0, 0, 0, 0, 0, 0,
         "Target none:26000, 0 connections, 0 QuakeWorld sessions, 0 flows, 0/0 datagrams/s from clients/servers"},
        {"quake.example", 1, 0, 1, 1, 71.6, 72.4,
         "Target quake.example:26000, 1 connection, 1 QuakeWorld session, 1 flow, 72/72 datagrams/s from "
         "clients/servers"},
        {"10.0.0.5", 2, 1, 3, 12, 1000.2, 999.5,
         "Target 10.0.0.5:26000, 3 connections, 3 QuakeWorld sessions, 12 flows, 1000/1000 datagrams/s from "
         "clients/servers"},
    };
    for (const Case& c : cases) {
        StatusReport report;
        report.TargetServer = c.Server;
        report.TargetPort = 26000;
        report.NetQuakeConnections = c.NetQuake;
        report.IpxConnections = c.Ipx;
        report.QuakeWorldSessions = c.QuakeWorld;
        report.Flows = c.Flows;
        EXPECT_EQ(StatusLine(report, c.FromClients, c.FromServers), c.Line);
    }
}

TEST(StatusFormatsTest, JsonEscapesQuotesBackslashesAndControlCharacters) {
    StatusReport report;
    report.TargetServer = "a\"b\\c\x01\n";
    report.TargetHow = "settings";
    report.Connections.push_back({"ipx", "0000002A:0000C0A8010F:26000", "10.0.0.5:26000", "any", {}, 1, 2, 3, 4});
    const std::string json = StatusJson(report);
    EXPECT_NE(json.find(R"("server":"a\"b\\c\u0001\u000a")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("since":"1970-01-01T00:00:00Z")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("datagrams_from_client":1,"bytes_from_client":2,"datagrams_from_server":3)"),
              std::string::npos)
        << json;
}

TEST(StatusFormatsTest, MetricsLabelValuesAreEscaped) {
    StatusReport report;
    report.Version = "0.95 \"test\"\\";
    report.LoopBackend = "epoll";
    const std::string text = MetricsText(report);
    EXPECT_NE(text.find(R"(relvane_build_info{version="0.95 \"test\"\\"} 1)"), std::string::npos) << text;
}

}  // namespace
}  // namespace relvane::testing
