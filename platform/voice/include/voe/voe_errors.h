// Last-error codes of the voice engine (VoEBase::LastError) and the observer's notice codes.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

namespace voe {

enum : int
{
    VE_NO_ERROR = 0,
    VE_CHANNEL_NOT_VALID = 8002,
    VE_FUNC_NOT_SUPPORTED = 8003,
    VE_INVALID_ARGUMENT = 8005,
    VE_ALREADY_INITED = 8025,
    VE_NOT_INITED = 8026,
    VE_CHANNEL_NOT_CREATED = 8031,
    VE_RECEIVE_PACKET_TIMEOUT = 8035, // notice: no RTP for the packet time-out
    VE_SEND_ERROR = 8041,
    VE_CANNOT_START_PLAYOUT = 8047,
    VE_CANNOT_START_RECORDING = 8048,
    VE_AUDIO_DEVICE_MODULE_ERROR = 8061,
    VE_CANNOT_ACCESS_MIC_VOL = 8074,
    VE_PACKET_RECEIPT_RESTARTED = 8082, // notice: the first RTP packet after a time-out
    VE_INVALID_PACKET = 8085,
    VE_RTP_RECEIVED = 8182, // notice: one RTP packet arrived
    VE_NET_CHANGED = 8183,  // notice: network change (never raised by this engine)
    // Notice: the stream started without a sound device (silence is sent).
    VE_NO_SOUND_DEVICE = 8184,
    VE_BAD_FILE = 10016,
};

} // namespace voe
