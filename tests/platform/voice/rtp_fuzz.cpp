// Arbitrary datagrams into ReceivedRTPPacket (first byte even) or ReceivedRTCPPacket (odd); what the
// parser refuses must be refused by the engine. Each input meets a fresh channel (voice_fuzz_rig.h).
#include <cstdint>
#include <cstdlib>

#include "rtp_packet.h"
#include "voice_fuzz_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static vt::VoiceFuzzRig *rig = new vt::VoiceFuzzRig;
    if (size == 0)
        return 0;
    const int ch = rig->Open();
    const uint8_t *packet = data + 1;
    const size_t length = size - 1;
    if ((data[0] & 1) == 0) {
        voe::RtpHeader header;
        const bool whole = voe::ParseRtp(packet, length, header);
        const int result = rig->engine.net->ReceivedRTPPacket(ch, length ? packet : nullptr, length);
        if (!whole && result == 0)
            std::abort(); // a broken packet got in
    } else {
        voe::RtcpInfo info;
        const bool whole = voe::ParseRtcp(packet, length, info);
        const int result = rig->engine.net->ReceivedRTCPPacket(ch, length ? packet : nullptr, length);
        if (!whole && result == 0)
            std::abort();
    }
    rig->Close(ch);
    return 0;
}
