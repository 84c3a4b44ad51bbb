// One voice channel: G.729 send path (DTMF, coding, RTP packets, RTCP reports) and receive path (checked
// RTP, the adaptive playout with loss concealment (playout_buffer.h), noise suppression, playout recording),
// and the packet time-out state. Its audio is the engine's 8 kHz both ways: the engine resamples for the
// device.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio_processor.h"
#include "dtmf_tone.h"
#include "inner_rate.h"
#include "pcm_recording.h"
#include "rtp_packet.h"
#include "voe/common_types.h"

struct G729Inst;

namespace voe {

class Clock;
class PlayoutBuffer;

class Channel
{
  public:
    // `notify` delivers an observer code for this channel (called under the callback lock).
    using Notify = void (*)(void *context, int channel, int code);

    Channel(int id, const Clock &clock, Notify notify, void *context);
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    int id() const { return id_; }

    // Settings; each 0 or -1 with `error` set.
    int SetSendCodec(const CodecInst &codec, int &error);
    int SetRecPayloadType(const CodecInst &codec, int &error);
    void SetVad(bool enable);
    void SetTransport(Transport *transport);
    int SetTelephoneEventPayloadType(unsigned char type, int &error);
    int StartDtmf(int event, int lengthMs, int attenuationDb, int &error);
    int SetRxNs(bool enable, NsModes mode, int &error);
    void SetPacketTimeout(bool enable, int seconds);
    // Whether a playout recording runs.
    bool PlayoutRecording();
    // Takes an open recording of the playout (when none runs yet), first with `padFrames` frames of
    // silence: it then begins where a recording started before it (the microphone's) began.
    void StartPlayoutRecording(PcmRecording recording, size_t padFrames);
    // The errno of what failed in the recording (its file is incomplete), 0 when nothing did or none ran.
    int StopPlayoutRecording();

    int StartSend(int &error);
    void StopSend();
    void SetReceiving(bool on);
    void SetPlaying(bool on);
    // Sending or playing: the audio device must run.
    bool NeedsDevice();

    // Received datagrams: false (nothing changes) for malformed packets and unknown payload types. With
    // `keepAudio` false an accepted packet is counted and noticed, but its audio is dropped (no playout).
    bool OnRtp(const uint8_t *data, size_t length, bool keepAudio = true);
    bool OnRtcp(const uint8_t *data, size_t length);

    // Raises 8035 once when the time-out has passed without RTP.
    void CheckTimeout(int64_t nowMs);

    // 10 ms at 8 kHz (kInnerFrameSamples) each: the channel's playout (silence when not playing), and the
    // captured audio to code and send. `skippedSamples` (8 kHz) is time that passed before this frame
    // with nothing sent: the RTP timestamps jump over it, at the next packet, which has the marker bit.
    void GetPlayout(int16_t *out, size_t count);
    void SendAudio(const int16_t *in, size_t count, int64_t nowMs, uint32_t skippedSamples = 0);

  private:
    size_t BuildRtcpIfDue(int64_t nowMs, uint8_t *buffer, size_t capacity);

    const int id_;
    const Clock &clock_;
    Notify notify_;
    void *context_;

    // Held around each send, never with a receiving channel's locks, so that engines may feed each
    // other directly; once StopSend has returned no packet goes out.
    std::mutex sendMutex_;
    Transport *transport_ = nullptr; // under both locks
    bool sending_ = false;           // under both locks

    std::mutex mutex_; // everything below except the time-out state
    bool playing_ = false, receiving_ = false;
    bool sendCodecSet_ = false;
    int sendPt_ = 18;
    int framesPerPacket_ = 2;
    int recPt_ = 18;
    int telephoneEventPt_ = 101;
    int sendTelephoneEventPt_ = 101;
    bool vad_ = false;
    G729Inst *encInst_ = nullptr;
    G729Inst *decInst_ = nullptr;
    std::unique_ptr<PlayoutBuffer> playout_; // the received frames and their playout
    DtmfToneGenerator dtmf_{kInnerRateHz};   // the highest tone is 1633 Hz
    ReceiveNoiseSuppressor rxNs_;
    PcmRecording playoutRecording_;

    // Send state.
    uint8_t packet_[kRtpHeaderBytes + 10 * 12];
    int framesInPacket_ = 0;
    uint16_t sequence_ = 0;
    uint32_t timestamp_ = 0;
    uint32_t ssrc_ = 0;
    bool firstPacket_ = true;
    uint32_t skipPending_ = 0; // timestamp jump for the next packet
    bool markNext_ = false;    // the next packet follows a jump
    uint32_t packetsSent_ = 0, octetsSent_ = 0;
    int64_t nextRtcpMs_ = 0;

    // Receive state.
    bool haveRemote_ = false;
    uint32_t remoteSsrc_ = 0;
    RtpReceiveStats stats_;
    uint32_t lastSrNtp_ = 0;
    int64_t lastSrArrivalMs_ = 0;

    // Packet time-out, under the callback lock.
    std::mutex callbackMutex_;
    bool timeoutEnabled_ = false;
    int64_t timeoutMs_ = 0;
    int64_t lastRtpMs_ = 0;
    bool timedOut_ = false;
};

} // namespace voe
