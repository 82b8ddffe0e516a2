/*
 * Renders one StatusReport three ways: Prometheus text through a small writer that adds the
 * relvane_ prefix and the HELP and TYPE lines, a JSON object streamed by hand with every string
 * going through Quoted and every time through Iso8601, and a one-line summary for the service
 * manager. The helpers keep no state, so each call builds its text from the report alone.
 */
#include "status/StatusFormats.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace relvane {
namespace {

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes (UTF-8) pass as they are.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, comparing c itself would make UTF-8 bytes of 0x80 and up negative,
        // pass the < 0x20 test and escape them one by one.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A label value of the text format: backslash, quote and line end escaped.
std::string LabelValue(const std::string& text) {
    // Backslash and quote get a backslash before them and a newline becomes the two characters \n,
    // so a value never ends its label early: a"b gives a\"b.
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Fractional seconds since the epoch; MetricsText rounds them to the nearest whole second.
double SecondsSinceEpoch(std::chrono::system_clock::time_point when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

std::string Iso8601(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor rather than truncation, so a time before the epoch still falls on the right day and
    // second; 86399.5 s gives day 0 and 23:59:59, that is 1970-01-01T23:59:59Z.
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss time(seconds - day);
    // Twenty characters for a four-digit year, so 32 leaves room.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::string Number(double value) {
    char text[32];
    // Six significant digits: 0.25 gives 0.25 and 1234567 gives 1.23457e+06, both valid JSON
    // numbers.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Family must come before the samples of its name, since the text format puts HELP and TYPE ahead
// of them; both methods add the same prefix, so a name is written once and the lines match.
class MetricsWriter {
public:
    void Family(const char* name, const char* type, const char* help) {
        Out << "# HELP relvane_" << name << ' ' << help << "\n# TYPE relvane_" << name << ' ' << type << '\n';
    }
    template <typename Value>
    void Sample(const char* name, const std::string& labels, Value value) {
        Out << "relvane_" << name;
        // An empty label set writes the bare name, with no braces.
        if (!labels.empty()) Out << '{' << labels << '}';
        Out << ' ' << value << '\n';
    }
    std::string Text() const { return Out.str(); }

private:
    std::ostringstream Out;
};

}  // namespace

// Families go out in a fixed order with literal labels; only LoopBackend and Version come from the
// report, so only they pass through LabelValue.
std::string MetricsText(const StatusReport& report) {
    MetricsWriter m;
    m.Family("datagrams_total", "counter", "Datagrams received and taken, by the side they came from.");
    m.Sample("datagrams_total", "from=\"client\"", report.ClientDatagrams);
    m.Sample("datagrams_total", "from=\"server\"", report.ServerDatagrams);
    m.Family("bytes_total", "counter", "Bytes of the datagrams taken, by the side they came from.");
    m.Sample("bytes_total", "from=\"client\"", report.ClientBytes);
    m.Sample("bytes_total", "from=\"server\"", report.ServerBytes);
    m.Family("live", "gauge", "Live connections, sessions and flows, by kind.");
    m.Sample("live", "kind=\"netquake\"", report.NetQuakeConnections);
    m.Sample("live", "kind=\"quakeworld\"", report.QuakeWorldSessions);
    m.Sample("live", "kind=\"ipx\"", report.IpxConnections);
    m.Sample("live", "kind=\"quakeworld_child\"", report.QuakeWorldChildren);
    m.Sample("live", "kind=\"flow\"", report.Flows);
    m.Family("dropped_total", "counter", "Datagrams and lines dropped, by reason.");
    m.Sample("dropped_total", "reason=\"flow_bound\"", report.Dropped.FlowBound);
    m.Sample("dropped_total", "reason=\"address_share\"", report.Dropped.AddressShare);
    m.Sample("dropped_total", "reason=\"query_budget\"", report.Dropped.QueryBudget);
    m.Sample("dropped_total", "reason=\"bad_shape\"", report.Dropped.BadShape);
    m.Sample("dropped_total", "reason=\"send_error\"", report.Dropped.SendError);
    m.Sample("dropped_total", "reason=\"console_lines\"", report.Dropped.ConsoleLines);
    m.Family("log_lines_limited_total", "counter", "Log lines left out by a rate limit.");
    m.Sample("log_lines_limited_total", "", report.LogLinesLimited);
    m.Family("name_lookups_total", "counter", "Lookups of the target's name.");
    m.Sample("name_lookups_total", "", report.NameLookups);
    m.Family("name_lookup_failures_total", "counter", "Lookups of the target's name that found no address.");
    m.Sample("name_lookup_failures_total", "", report.NameLookupFailures);
    m.Family("event_loops", "gauge", "Event loops, each a thread, by the backend that waits for sockets.");
    m.Sample("event_loops", "backend=\"" + LabelValue(report.LoopBackend) + "\"", report.Loops);
    m.Family("start_time_seconds", "gauge", "When the relay started, in seconds since the Unix epoch.");
    // Rounded to whole seconds, so Sample gets an integer and prints it without an exponent.
    m.Sample("start_time_seconds", "", std::llround(SecondsSinceEpoch(report.Started)));
    m.Family("build_info", "gauge", "The relay's version; always 1.");
    m.Sample("build_info", "version=\"" + LabelValue(report.Version) + "\"", 1);
    return m.Text();
}

// Each array puts a comma before every element but the first, so an empty list gives [] and the
// object stays one line with no spaces.
std::string StatusJson(const StatusReport& report) {
    std::ostringstream j;
    j << "{\"version\":" << Quoted(report.Version) << ",\"taken\":" << Quoted(Iso8601(report.Taken))
      << ",\"started\":" << Quoted(Iso8601(report.Started)) << ",\"loops\":" << report.Loops
      << ",\"loop_backend\":" << Quoted(report.LoopBackend);
    j << ",\"target\":{\"server\":" << Quoted(report.TargetServer) << ",\"port\":" << report.TargetPort
      << ",\"set_by\":" << Quoted(report.TargetHow) << ",\"source\":" << Quoted(report.TargetSource) << '}';
    j << ",\"listeners\":[";
    for (size_t i = 0; i < report.Listeners.size(); ++i)
        j << (i ? "," : "") << "{\"family\":" << Quoted(report.Listeners[i].Family)
          << ",\"address\":" << Quoted(report.Listeners[i].Address) << '}';
    j << "],\"counters\":{\"datagrams_from_clients\":" << report.ClientDatagrams
      << ",\"bytes_from_clients\":" << report.ClientBytes << ",\"datagrams_from_servers\":" << report.ServerDatagrams
      << ",\"bytes_from_servers\":" << report.ServerBytes << ",\"netquake\":" << report.NetQuakeConnections
      << ",\"quakeworld\":" << report.QuakeWorldSessions << ",\"ipx\":" << report.IpxConnections
      << ",\"quakeworld_child\":" << report.QuakeWorldChildren
      << ",\"flows\":" << report.Flows << ",\"dropped_flow_bound\":" << report.Dropped.FlowBound
      << ",\"dropped_address_share\":" << report.Dropped.AddressShare
      << ",\"dropped_query_budget\":" << report.Dropped.QueryBudget
      << ",\"dropped_bad_shape\":" << report.Dropped.BadShape << ",\"dropped_send_error\":" << report.Dropped.SendError
      << ",\"dropped_console_lines\":" << report.Dropped.ConsoleLines
      << ",\"log_lines_limited\":" << report.LogLinesLimited << ",\"name_lookups\":" << report.NameLookups
      << ",\"name_lookup_failures\":" << report.NameLookupFailures << '}';
    j << ",\"connections\":[";
    for (size_t i = 0; i < report.Connections.size(); ++i) {
        const StatusReport::Connection& c = report.Connections[i];
        j << (i ? "," : "") << "{\"kind\":" << Quoted(c.Kind) << ",\"client\":" << Quoted(c.Client)
          << ",\"server\":" << Quoted(c.Server) << ",\"pool\":" << Quoted(c.Pool)
          << ",\"since\":" << Quoted(Iso8601(c.Since)) << ",\"datagrams_from_client\":" << c.ClientDatagrams
          << ",\"bytes_from_client\":" << c.ClientBytes << ",\"datagrams_from_server\":" << c.ServerDatagrams
          << ",\"bytes_from_server\":" << c.ServerBytes << '}';
    }
    j << "],\"rates\":[";
    for (size_t i = 0; i < report.Rates.size(); ++i)
        j << (i ? "," : "") << '[' << Number(report.Rates[i].FromClients) << ','
          << Number(report.Rates[i].FromServers) << ']';
    j << "]}";
    return j.str();
}

std::string StatusLine(const StatusReport& report, double fromClients, double fromServers) {
    // A count of exactly 1 takes the singular; 0 takes the plural, as in 0 flows.
    const auto plural = [](int64_t count, const char* one, const char* many) {
        return std::to_string(count) + " " + (count == 1 ? one : many);
    };
    // An empty server shows as none, and the port follows either way.
    std::string target = report.TargetServer.empty() ? std::string("none") : report.TargetServer;
    target += ":" + std::to_string(report.TargetPort);
    // NetQuake and IPX are summed as connections. With no server, port 26000, 2 NetQuake and 1
    // IPX, 1 session, no flows and rates of 39.6 and 0.4, this gives: Target none:26000, 3
    // connections, 1 QuakeWorld session, 0 flows, 40/0 datagrams/s from clients/servers.
    return "Target " + target + ", " +
           plural(report.NetQuakeConnections + report.IpxConnections, "connection", "connections") + ", " +
           plural(report.QuakeWorldSessions, "QuakeWorld session", "QuakeWorld sessions") + ", " +
           plural(report.Flows, "flow", "flows") + ", " + std::to_string(std::llround(fromClients)) + "/" +
           std::to_string(std::llround(fromServers)) + " datagrams/s from clients/servers";
}

}  // namespace relvane
