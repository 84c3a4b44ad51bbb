// The channel's external transport, received packets, and the packet time-out notice.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstddef>

#include "voe/common_types.h"

namespace voe {

class VoiceEngine;

class VoENetwork
{
  public:
    static VoENetwork *GetInterface(VoiceEngine *voiceEngine);
    virtual int Release() = 0;

    virtual int RegisterExternalTransport(int channel, Transport &transport) = 0;
    // A received datagram; malformed packets and unknown payload types are refused (-1,
    // VE_INVALID_PACKET). A valid RTP packet raises 8182 to the observer (8082 after a time-out).
    virtual int ReceivedRTPPacket(int channel, const void *data, size_t length) = 0;
    virtual int ReceivedRTCPPacket(int channel, const void *data, size_t length) = 0;
    // With it on, timeoutSeconds without RTP raise 8035 once per time-out.
    virtual int SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds = 2) = 0;

  protected:
    virtual ~VoENetwork() = default;
};

} // namespace voe
