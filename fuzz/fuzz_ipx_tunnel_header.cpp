// The IPX tunnel's header reader, on any bytes a machine on the hub may send:
// each field is the big-endian value of its bytes, the length check and the
// short-datagram check hold exactly, writing the header read gives back the
// same 30 bytes, and the address conversions are lossless.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "FuzzCheck.h"
#include "ipx/IpxTunnelHeader.h"

namespace {

using relvane::IpxEnd;
using relvane::IpxHeaderError;

uint16_t BigEndianAt(const uint8_t* bytes, size_t at) { return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]); }

void CheckEnd(const IpxEnd& end, const uint8_t* bytes, size_t at) {
    for (size_t i = 0; i < 4; ++i) FUZZ_CHECK(end.Network[i] == bytes[at + i]);
    for (size_t i = 0; i < 6; ++i) FUZZ_CHECK(end.Node[i] == bytes[at + 4 + i]);
    FUZZ_CHECK(end.Socket == BigEndianAt(bytes, at + 10));
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// An end survives the trip through the socket address record, and its text
// has the fixed shape.
void CheckAddressConversions(const IpxEnd& end) {
    const relvane::SocketAddress address = relvane::IpxSocketAddress(end);
    FUZZ_CHECK(address.Family() == relvane::FamilyIpx);
    FUZZ_CHECK(relvane::IpxEndOf(address) == end);
    const std::string text = relvane::FormatIpxAddress(address);
    FUZZ_CHECK(text.size() == 21 && text[8] == ':');
    for (size_t i = 0; i < text.size(); ++i)
        if (i != 8) FUZZ_CHECK(IsUpperHex(text[i]));
    FUZZ_CHECK(relvane::FormatIpxNode(end.Node) == text.substr(9));
    FUZZ_CHECK(relvane::IpxNodeOfIpv4(relvane::Ipv4OfIpxNode(end.Node)) == end.Node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A heap block of exactly the datagram's size: a read past its end is an
    // address-sanitizer report.
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(exact.get(), data, size);
    const relvane::IpxHeaderReading reading = relvane::ReadIpxTunnelHeader({exact.get(), size});

    if (size < relvane::IpxTunnelHeader::Size) {
        FUZZ_CHECK(reading.Error == IpxHeaderError::ShorterThanHeader);
        return 0;
    }
    const relvane::IpxTunnelHeader& header = reading.Header;
    FUZZ_CHECK(header.Checksum == BigEndianAt(data, 0));
    FUZZ_CHECK(header.Length == BigEndianAt(data, 2));
    FUZZ_CHECK(header.TransportControl == data[4] && header.PacketType == data[5]);
    CheckEnd(header.Destination, data, 6);
    CheckEnd(header.Source, data, 18);
    FUZZ_CHECK((reading.Error == IpxHeaderError::LengthDisagrees) == (header.Length != size));
    FUZZ_CHECK(reading.Error == IpxHeaderError::None || reading.Error == IpxHeaderError::LengthDisagrees);

    std::array<uint8_t, relvane::IpxTunnelHeader::Size + 1> written{};
    written.back() = 0xA5;
    FUZZ_CHECK(relvane::WriteIpxTunnelHeader(header, std::span<uint8_t>(written.data(), relvane::IpxTunnelHeader::Size)));
    FUZZ_CHECK(std::memcmp(written.data(), data, relvane::IpxTunnelHeader::Size) == 0);
    FUZZ_CHECK(written.back() == 0xA5);

    CheckAddressConversions(header.Destination);
    CheckAddressConversions(header.Source);
    return 0;
}
