#pragma once
// The line that follows "Setsockopt Error" when the IPX listener cannot open
// the platform's IPX socket: with the default settings (IPX on, no hub) on
// a system without IPX, which is every Linux and Windows today, the start-up
// would otherwise end on what reads like a failure of the relay.

namespace relvane {

inline constexpr const char* NoPlatformIpxNote =
    "Setsockopt Error means: this system has no IPX, so the IPX listener does not start; the TCP/IP "
    "listener does not need it and serves on its own. For DOS Quake in an emulator set IPXNetPort (the "
    "relay becomes its IPX network's hub); IPX=0 leaves IPX out and silences this";

}  // namespace relvane
