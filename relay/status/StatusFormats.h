#pragma once
// What a StatusReport looks like to each reader:
//   MetricsText  Prometheus's text exposition format (version 0.0.4):
//                names with the relvane_ prefix, _total for counters, base
//                units (bytes), labels for kinds and directions.
//   StatusJson   one JSON object: target, listeners, counters, rates and
//                each live connection or session.
//   StatusLine   the one short line the service manager shows.
//
// Pure functions of the report: any thread.

#include <string>

#include "status/StatusReport.h"

namespace relvane {

std::string MetricsText(const StatusReport& report);
std::string StatusJson(const StatusReport& report);
// "Target T, 2 connections, 1 QuakeWorld session, 3 flows, 40/38 datagrams/s in/out".
// fromClients, fromServers: datagrams a second now.
std::string StatusLine(const StatusReport& report, double fromClients, double fromServers);

}  // namespace relvane
