// Arbitrary datagrams into ReceivedRTPPacket (first byte even) or ReceivedRTCPPacket (odd), on one
// engine that keeps receiving and playing; what the parser refuses must be refused by the engine.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "rtp_packet.h"
#include "voice_test_support.h"

namespace {

struct Rig
{
    std::shared_ptr<voe::FakeClock> clock = std::make_shared<voe::FakeClock>();
    vt::TestEngine engine{clock};
    vt::CapturingTransport transport;
    int ch = -1;
    size_t inputs = 0;
    Rig()
    {
        ch = engine.OpenChannel(transport);
        if (ch < 0 || engine.base->StartReceive(ch) != 0 || engine.base->StartPlayout(ch) != 0)
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Rig *rig = new Rig;
    if (size == 0)
        return 0;
    const uint8_t *packet = data + 1;
    const size_t length = size - 1;
    if ((data[0] & 1) == 0) {
        voe::RtpHeader header;
        const bool whole = voe::ParseRtp(packet, length, header);
        const int result = rig->engine.net->ReceivedRTPPacket(rig->ch, length ? packet : nullptr, length);
        if (!whole && result == 0)
            std::abort(); // a broken packet got in
    } else {
        voe::RtcpInfo info;
        const bool whole = voe::ParseRtcp(packet, length, info);
        const int result = rig->engine.net->ReceivedRTCPPacket(rig->ch, length ? packet : nullptr, length);
        if (!whole && result == 0)
            std::abort();
    }
    // Play out now and then, so what got in is decoded.
    if (++rig->inputs % 4 == 0)
        rig->engine.device->Pump(1);
    rig->transport.TakeRtp();
    return 0;
}
