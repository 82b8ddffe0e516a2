#include "protocol/RemoteControlService.h"

#include <string>

#include "PlatformSockets.h"
#include "PortField.h"

namespace relvane {

RemoteControlPacket ServeRemoteControl(const RemoteControlPacket& request, WindowOperations& window) {
    RemoteControlPacket reply = request;
    if (request.IsQuery()) {
        window.ShowLog("Remote Control Query");
        // No name lookup: a host name answers as 255.255.255.255.
        const WindowOperations::TargetTexts target = window.ReadTarget();
        reply.TargetAddress = InetAddr(target.ServerText);
        reply.TargetPort = PortFieldValue(target.PortText);
    } else {
        window.ShowLog("Remote Controle Set ");
        window.SetTargetFields(request.TargetPort, FormatDottedQuad(request.TargetAddress));
    }
    return reply;
}

}  // namespace relvane
