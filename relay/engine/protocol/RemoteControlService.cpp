/*
 * Answers a remote-control packet against the window's target fields. The reply starts as a copy
 * of the request, so a set's reply echoes it, while a query's gets the target read back. A set is
 * first checked by SetRefusal and only written to the window when nothing refuses it.
 */
#include "protocol/RemoteControlService.h"

#include <string>

#include "PlatformSockets.h"
#include "PortField.h"
#include "TargetRefusal.h"

namespace relvane {
namespace {

std::optional<std::string> SetRefusal(const RemoteControlPacket& request) {
    // The address is checked first, and the port only when the address passes, so at most one
    // reason is logged.
    if (std::optional<std::string> refusal = TargetAddressRefusal(request.TargetAddress)) return refusal;
    return TargetPortRefusal(request.TargetPort);
}

}  // namespace

std::optional<RemoteControlPacket> ServeRemoteControl(const RemoteControlPacket& request, WindowOperations& window) {
    RemoteControlPacket reply = request;
    if (request.IsQuery()) {
        window.ShowLog("Remote Control Query");
        // No name lookup: a host name answers as 255.255.255.255.
        const WindowOperations::TargetTexts target = window.ReadTarget();
        reply.TargetAddress = InetAddr(target.ServerText);
        reply.TargetPort = PortFieldValue(target.PortText);
    } else if (const std::optional<std::string> refusal = SetRefusal(request)) {
        window.ShowLog("Remote Control Set of " + FormatDottedQuad(request.TargetAddress) + " Port " +
                       std::to_string(request.TargetPort) + " refused : " + *refusal +
                       "; the target stays as it was and no reply is sent");
        // No reply, so the listener has nothing to send for a refused set.
        return std::nullopt;
    } else {
        window.ShowLog("Remote Controle Set ");
        window.SetTargetFields(request.TargetPort, FormatDottedQuad(request.TargetAddress));
    }
    return reply;
}

}  // namespace relvane
