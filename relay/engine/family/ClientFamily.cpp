/*
 * Picks one shared family object by code: the IPX family for FamilyIpx, the UDP family for every
 * other code.
 */
#include "family/ClientFamily.h"

#include "family/IpxClientFamily.h"
#include "family/UdpClientFamily.h"

namespace relvane {

const ClientFamily& ClientFamily::For(uint16_t code) {
    static const UdpClientFamily ipv4;
    static const IpxClientFamily ipx;
    if (code == FamilyIpx) return ipx;
    return ipv4;
}

}  // namespace relvane
