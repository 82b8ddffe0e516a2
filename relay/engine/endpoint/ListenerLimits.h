#pragma once
// What strangers may cost one listener, in one place: the budgets for
// queries and new flows, the limits on the log lines they cause, and the
// reports of failed sends (limits/), with the timer that writes their count
// lines when a minute ends. Every line goes to the listener's log through
// the writer it was made with. Lines that strangers cause pass the
// StrangerLogLimiter first: per source and under the ceiling for all; the
// budgets' and the client sends' reports, one line a source a minute by
// themselves, under the ceiling only.
//
// Listener's loop thread only; made and destroyed there, or before the
// listener is handed to its loop (its timer cancels itself on the loop).

#include <chrono>
#include <string>

#include "EngineSettings.h"
#include "RelayCounters.h"
#include "SocketAddress.h"
#include "limits/LogLineSink.h"
#include "limits/NewFlowBudget.h"
#include "limits/QueryBudget.h"
#include "limits/SendFailureReport.h"
#include "limits/StrangerLogLimiter.h"
#include "loop/EarliestExpiryTimer.h"
#include "loop/EventLoop.h"

namespace relvane {

class ListenerLimits {
public:
    using Clock = EventLoop::Clock;

    // write: how a line reaches the log.
    ListenerLimits(const EngineSettings& settings, RelayCounters& counters, EventLoop& loop, LogLineSink write);
    ListenerLimits(const ListenerLimits&) = delete;
    ListenerLimits& operator=(const ListenerLimits&) = delete;

    // True: answer this query from source (QueryBudget).
    bool AdmitQuery(const SocketAddress& source);
    // True: client's host may open a new flow (NewFlowBudget).
    bool AdmitNewFlow(const SocketAddress& client);
    // A line that a datagram from source caused.
    void LogCausedBy(const SocketAddress& source, const std::string& line);
    // A send to the game server target failed with the socket library's
    // code: reported once, then counted ("Server Send Error to ...").
    void ServerSendFailed(const SocketAddress& target, int errorCode);
    // The same for a send to a client, whose address anyone can forge: the
    // report's lines are also held to the ceiling of strangers' lines.
    void ClientSendFailed(const SocketAddress& client, int errorCode);

private:
    LogLineSink CausedBy(const SocketAddress& source);
    LogLineSink ForAll();
    std::optional<Clock::time_point> NextDue() const;
    void WriteDueLines();

    LogLineSink Write;
    QueryBudget Queries;
    NewFlowBudget NewFlows;
    StrangerLogLimiter StrangerLines;
    SendFailureReport ServerSends;
    SendFailureReport ClientSends;
    EarliestExpiryTimer CountLines;
};

}  // namespace relvane
