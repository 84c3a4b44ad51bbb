// Types shared by the voice engine's interfaces: the codec record, trace levels and modules, the
// observer, trace and transport interfaces, and the processing modes.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstddef>
#include <cstdint>

namespace voe {

// One codec of the engine's list.
struct CodecInst
{
    int pltype;      // RTP payload number
    char plname[32]; // name, e.g. "G729"
    int plfreq;      // sampling frequency in Hz
    int pacsize;     // packet size in samples
    int channels;
    int rate; // bit/s
};

enum TraceLevel : uint32_t
{
    kTraceNone = 0x0000,
    kTraceStateInfo = 0x0001,
    kTraceWarning = 0x0002,
    kTraceError = 0x0004,
    kTraceCritical = 0x0008,
    kTraceApiCall = 0x0010,
    kTraceDefault = 0x00ff,
    kTraceModuleCall = 0x0020,
    kTraceMemory = 0x0100,
    kTraceTimer = 0x0200,
    kTraceStream = 0x0400,
    kTraceDebug = 0x0800,
    kTraceInfo = 0x1000,
    kTraceAll = 0xffff,
};

enum TraceModule : int
{
    kTraceUndefined = 0,
    kTraceVoice = 0x0001,
    kTraceAudioCoding = 0x0007,
    kTraceRtpRtcp = 0x0004,
    kTraceTransport = 0x0005,
    kTraceAudioDevice = 0x0012,
    kTraceAudioProcessing = 0x0013,
    kTraceSip = 32, // "SIP:%5ld %5ld;"
    kTraceUa = 33,  // "  UA:%5ld %5ld;" (the voice glue of the softphone)
};

// Receives the formatted trace lines when a trace callback is installed (none is by default).
class TraceCallback
{
  public:
    virtual void Print(TraceLevel level, const char *message, int length) = 0;

  protected:
    virtual ~TraceCallback() = default;
};

// Receives the engine's notices (codes in voe_errors.h: 8035, 8082, 8182) on engine threads.
class VoiceEngineObserver
{
  public:
    virtual void CallbackOnError(int channel, int err_code) = 0;

  protected:
    virtual ~VoiceEngineObserver() = default;
};

// The external transport through which a channel sends its RTP and RTCP packets.
class Transport
{
  public:
    virtual int SendPacket(int channel, const void *data, size_t len) = 0;
    virtual int SendRTCPPacket(int channel, const void *data, size_t len) = 0;
    virtual ~Transport() = default;
};

enum NsModes
{
    kNsUnchanged = 0,
    kNsDefault = 1,
    kNsConference = 2,
    kNsLowSuppression = 3,
    kNsModerateSuppression = 4,
    kNsHighSuppression = 5,
    kNsVeryHighSuppression = 6,
};

enum EcModes
{
    kEcUnchanged = 0,
    kEcDefault = 1,
    kEcConference = 2,
    kEcAec = 3,
    kEcAecm = 4,
};

enum AgcModes
{
    kAgcUnchanged = 0,
    kAgcDefault = 1,
    kAgcAdaptiveAnalog = 2,
    kAgcAdaptiveDigital = 3,
    kAgcFixedDigital = 4,
};

enum VadModes
{
    kVadConventional = 0,
    kVadAggressiveLow = 1,
    kVadAggressiveMid = 2,
    kVadAggressiveHigh = 3,
};

enum StereoChannel
{
    kStereoLeft = 0,
    kStereoRight = 1,
    kStereoBoth = 2,
};

} // namespace voe
