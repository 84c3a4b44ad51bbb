// The answers of server detection as they arrive from anyone: ICMP echo replies (with or without the IP
// header) and the UDP datagrams of the port probe. The first input bytes say which reply is expected
// (identifier, sequence, raw or datagram socket, the datagram's source); only a reply that matches all
// of it counts, and nothing is read beyond the datagram.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "service/server_detector.h"

namespace {
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

constexpr std::uint32_t kServer = 0x0201A8C0; // 192.168.1.2 in network order
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 6)
        return 0;
    EchoExpect expect;
    expect.withIpHeader = (data[0] & 1) != 0;
    expect.identifier = static_cast<std::uint16_t>(data[1] | data[2] << 8);
    expect.sequence = static_cast<std::uint16_t>(data[3] & 7);
    expect.server = kServer;
    const std::uint32_t from = (data[0] & 2) != 0 ? kServer : kServer + 1;
    const std::uint16_t fromPort = ProbePorts[data[4] % std::size(ProbePorts)] + ((data[0] & 4) != 0 ? 1 : 0);
    // An exact copy, so that the sanitizer sees any read past the datagram.
    const std::vector<std::uint8_t> packet(data + 5, data + size);

    if (IsOurEchoReply(packet.data(), packet.size(), from, expect)) {
        Check(from == kServer);
        std::size_t offset = expect.withIpHeader ? static_cast<std::size_t>(packet[0] & 0x0F) * 4 : 0;
        Check(!expect.withIpHeader || offset >= 20);
        Check(packet.size() >= offset + 8);
        const std::uint8_t *icmp = packet.data() + offset;
        Check(icmp[0] == 0 && icmp[1] == 0);
        Check((icmp[6] | icmp[7] << 8) == expect.sequence);
    }

    const char *text = reinterpret_cast<const char *>(packet.data());
    if (IsProbePong(text, packet.size(), from, fromPort, kServer, ProbePorts, std::size(ProbePorts))) {
        Check(from == kServer && packet.size() >= 4 && std::memcmp(text, "pong", 4) == 0);
        Check(std::find(std::begin(ProbePorts), std::end(ProbePorts), fromPort) != std::end(ProbePorts));
    }
    return 0;
}
