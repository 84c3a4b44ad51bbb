/*
 * Carries one call's audio both ways between the sound device and the network. Received RTP is
 * checked, counted and put frame by frame into the playout buffer, from which GetPlayout draws 10
 * ms at a time; captured audio goes through SendAudio, which gathers G.729 frames into packets and
 * also paces the RTCP reports. mutex_ guards the stream state, sendMutex_ is held across a whole
 * send, and callbackMutex_ guards the packet timeout and its notifications. Where two are needed,
 * sendMutex_ is taken before mutex_; callbackMutex_ is never taken while either is held.
 */
#include "channel.h"

#include <cstring>
#include <random>

#include "g729_internal.h"
#include "playout_buffer.h"
#include "voe/clock.h"
#include "voe/g729.h"
#include "voe/trace.h"
#include "voe/voe_errors.h"

namespace voe {

namespace {

constexpr int kFrame8k = static_cast<int>(kInnerFrameSamples); // 10 ms at 8 kHz: one G.729 frame
// 120 ms of audio. The limit holds for the packets sent and for the whole frames in a packet
// received.
constexpr int kMaxFramesPerPacket = 12;
constexpr int kRtcpIntervalMs = 5000;
// Such packets are accepted for the statistics and the timeout, but nothing of them is put into
// the playout.
constexpr int kComfortNoisePt = 13;

// The generator is shared by all channels, hence the lock.
uint32_t RandomWord()
{
    static std::mutex m;
    static std::mt19937 rng{std::random_device{}()};
    std::lock_guard<std::mutex> lock(m);
    return rng();
}

// Compares without regard to ASCII case and independently of the locale. The last test refuses a
// mere prefix: "G729" against "G729A" ends with a zero on one side and 'A' on the other.
bool SameName(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return *a == *b;
}

bool IsG729(const CodecInst &c)
{
    // The name is a fixed array, so a terminator must be found in it before SameName may walk it.
    return std::memchr(c.plname, '\0', sizeof c.plname) != nullptr && SameName(c.plname, "G729") &&
           c.plfreq == 8000;
}

bool IsTelephoneEvent(const CodecInst &c)
{
    return std::memchr(c.plname, '\0', sizeof c.plname) != nullptr && SameName(c.plname, "telephone-event");
}

// NTP time (RFC 3550 wall clock) of a millisecond clock.
uint64_t NtpOf(int64_t ms)
{
    // The constant is the number of seconds from 1900, where NTP starts, to 1970. The fraction
    // counts 1/2^32 seconds: 1500 ms gives 1 second more than the constant and a fraction of 2^31,
    // one half.
    const uint64_t seconds = static_cast<uint64_t>(ms / 1000) + 2208988800ULL;
    const uint64_t fraction = (static_cast<uint64_t>(ms % 1000) << 32) / 1000;
    return (seconds << 32) | fraction;
}

// The channel's decoder as the playout uses it: the process-wide decoder, with the concealing one beside it.
class G729Frames : public FrameDecoder
{
  public:
    void Decode(const uint8_t *bytes, size_t length, int16_t *out) override
    {
        if (length != kG729FrameBytes) {
            std::memset(out, 0, kFrame8k * sizeof(int16_t)); // a silence description plays as silence
            return;
        }
        G729DecodeFollowed(bytes, out);
    }
    void Conceal(int16_t *out) override { G729ConcealApart(out); }
    void Lost(int frames) override
    {
        // The erasure's samples land in a scratch buffer and are dropped, as their time in the
        // playout has passed.
        int16_t unplayed[kFrame8k];
        for (int i = 0; i < frames; ++i)
            G729DecodeErasure(unplayed);
    }
};

} // namespace

Channel::Channel(int id, const Clock &clock, Notify notify, void *context)
    : id_(id), clock_(clock), notify_(notify), context_(context)
{
    playout_ = std::make_unique<PlayoutBuffer>();
    if (WebRtcG729_CreateEnc(&decInst_) == 0)
        WebRtcG729_DecoderInit(&decInst_);
    // RTP wants random starting points, which also make it unlikely that two streams share an
    // SSRC.
    ssrc_ = RandomWord();
    sequence_ = static_cast<uint16_t>(RandomWord());
    timestamp_ = RandomWord();
    lastRtpMs_ = clock_.NowMs();
}

Channel::~Channel()
{
    StopPlayoutRecording();
    if (encInst_ != nullptr)
        WebRtcG729_FreeEnc(encInst_);
    if (decInst_ != nullptr)
        WebRtcG729_FreeDec(decInst_);
    // A channel that never decoded a frame leaves no line in the trace.
    const PlayoutFigures f = playout_->Figures();
    if (f.decoded > 0)
        Trace::Add(
            kTraceStateInfo, kTraceVoice, id_,
            "playout: %llu frames decoded, %llu periods concealed, %llu late, %llu duplicates, %llu "
            "stale; %llu quiet left out, %llu repeated, %llu periods faster, %llu slower; delay %d ms, "
            "target %d ms",
            static_cast<unsigned long long>(f.decoded), static_cast<unsigned long long>(f.concealed),
            static_cast<unsigned long long>(f.late), static_cast<unsigned long long>(f.duplicates),
            static_cast<unsigned long long>(f.stale), static_cast<unsigned long long>(f.quietLeftOut),
            static_cast<unsigned long long>(f.quietRepeated), static_cast<unsigned long long>(f.faster),
            static_cast<unsigned long long>(f.slower), f.delayMs, f.targetMs);
}

int Channel::SetSendCodec(const CodecInst &codec, int &error)
{
    // pacsize is in samples and must be whole frames: 160 is two frames, 960 the most, and 100 is
    // refused.
    if (!IsG729(codec) || codec.channels != 1 || codec.pacsize < kFrame8k || codec.pacsize % kFrame8k != 0 ||
        codec.pacsize > kFrame8k * kMaxFramesPerPacket || codec.pltype < 0 || codec.pltype > 127) {
        error = VE_INVALID_ARGUMENT;
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The encoder is made once and kept, so a later change of packet size does not restart its
    // state.
    if (encInst_ == nullptr) {
        if (WebRtcG729_CreateEnc(&encInst_) != 0) {
            error = VE_INVALID_ARGUMENT;
            return -1;
        }
        WebRtcG729_EncoderInit(&encInst_);
    }
    sendPt_ = codec.pltype;
    framesPerPacket_ = codec.pacsize / kFrame8k;
    // A packet begun at the old size is given up. With three frames gathered and a new size of
    // two, the count would step past the equality test in SendAudio and the frames would run on
    // through packet_.
    framesInPacket_ = 0;
    sendCodecSet_ = true;
    return 0;
}

int Channel::SetRecPayloadType(const CodecInst &codec, int &error)
{
    if (codec.pltype < 0 || codec.pltype > 127) {
        error = VE_INVALID_ARGUMENT;
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsG729(codec)) {
        recPt_ = codec.pltype;
    } else if (IsTelephoneEvent(codec)) {
        telephoneEventPt_ = codec.pltype;
    } else {
        error = VE_INVALID_ARGUMENT;
        return -1;
    }
    return 0;
}

void Channel::SetVad(bool enable)
{
    std::lock_guard<std::mutex> lock(mutex_);
    vad_ = enable;
}

void Channel::SetTransport(Transport *transport)
{
    // SendAudio holds this lock while it uses the transport, so once this returns no send is still
    // running on the old one. For the same reason a transport must not call this from within its
    // own send.
    std::lock_guard<std::mutex> send(sendMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    transport_ = transport;
}

int Channel::SetTelephoneEventPayloadType(unsigned char type, int &error)
{
    if (type > 127) {
        error = VE_INVALID_ARGUMENT;
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sendTelephoneEventPt_ = type;
    return 0;
}

// The tones are mixed into the captured audio before coding, so they travel within the speech and
// need a channel that is sending.
int Channel::StartDtmf(int event, int lengthMs, int attenuationDb, int &error)
{
    if (event < 0 || event > 16 || lengthMs < 40 || lengthMs > 8000 || attenuationDb < 0 ||
        attenuationDb > 36) {
        error = VE_INVALID_ARGUMENT;
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sending_) {
        error = VE_NOT_INITED; // nothing is being sent to carry the tones
        return -1;
    }
    if (event == 16)
        return 0; // flash has no tones
    dtmf_.Start(event, lengthMs, attenuationDb);
    return 0;
}

int Channel::SetRxNs(bool enable, NsModes mode, int &error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (rxNs_.Set(enable, mode) != 0) {
        error = VE_INVALID_ARGUMENT;
        return -1;
    }
    return 0;
}

void Channel::SetPacketTimeout(bool enable, int seconds)
{
    // The time is counted afresh from this call, so silence before it cannot cause a timeout at
    // once.
    std::lock_guard<std::mutex> lock(callbackMutex_);
    timeoutEnabled_ = enable;
    timeoutMs_ = static_cast<int64_t>(seconds) * 1000;
    lastRtpMs_ = clock_.NowMs();
    timedOut_ = false;
}

bool Channel::PlayoutRecording()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return playoutRecording_.IsOpen();
}

void Channel::StartPlayoutRecording(PcmRecording recording, size_t padFrames)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (playoutRecording_.IsOpen())
        return; // already recording
    playoutRecording_ = std::move(recording);
    // The silence goes in before any played audio, which shifts the recording's start by
    // padFrames.
    playoutRecording_.WriteSilence(padFrames);
}

int Channel::StopPlayoutRecording()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return playoutRecording_.Close() ? playoutRecording_.Error() : 0;
}

int Channel::StartSend(int &error)
{
    std::lock_guard<std::mutex> send(sendMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sendCodecSet_) {
        error = VE_CHANNEL_NOT_CREATED;
        return -1;
    }
    // Starting a channel that already sends changes nothing. A real start keeps the sequence
    // number and timestamp running on from the last stream, and firstPacket_ sets the marker bit
    // on its first packet.
    if (!sending_) {
        sending_ = true;
        firstPacket_ = true;
        framesInPacket_ = 0;
        skipPending_ = 0;
        markNext_ = false;
        nextRtcpMs_ = clock_.NowMs() + kRtcpIntervalMs;
    }
    return 0;
}

void Channel::StopSend()
{
    // Waits for a send in progress, so no packet leaves after this returns until sending is
    // started again.
    std::lock_guard<std::mutex> send(sendMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    sending_ = false;
}

void Channel::SetReceiving(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Just the change from off to on sets the report time; repeated calls would otherwise keep
    // pushing the report away.
    if (on && !receiving_)
        nextRtcpMs_ = clock_.NowMs() + kRtcpIntervalMs;
    receiving_ = on;
}

bool Channel::NeedsDevice()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Receiving alone needs no device: packets can be taken in and counted without being played.
    return sending_ || playing_;
}

void Channel::SetPlaying(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    playing_ = on;
}

// Returns false for a packet that is malformed, of an unknown payload type or not wanted now; such
// a packet neither counts in the statistics nor holds off the timeout.
bool Channel::OnRtp(const uint8_t *data, size_t length, bool keepAudio)
{
    RtpHeader rtp;
    if (!ParseRtp(data, length, rtp))
        return false;
    const int64_t now = clock_.NowMs();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!receiving_)
            return false;
        const bool audio = rtp.payloadType == recPt_;
        if (audio) {
            const size_t frames = rtp.payloadLength / kG729FrameBytes;
            const size_t rest = rtp.payloadLength % kG729FrameBytes;
            // The payload must be whole frames, optionally followed by one silence description. An
            // empty payload or any other remainder is refused before the source or the statistics
            // are touched.
            if ((rest != 0 && rest != kG729SidBytes) || rtp.payloadLength == 0 ||
                frames > kMaxFramesPerPacket)
                return false;
        } else if (rtp.payloadType != telephoneEventPt_ && rtp.payloadType != kComfortNoisePt) {
            return false;
        }
        // A new SSRC is a new stream with its own numbering, so frames still buffered from the old
        // one are dropped and the statistics start again. For the first source there is nothing to
        // drop.
        if (!haveRemote_ || rtp.ssrc != remoteSsrc_) {
            if (haveRemote_)
                playout_->Reset();
            haveRemote_ = true;
            remoteSsrc_ = rtp.ssrc;
            stats_.Reset();
        }
        // The arrival is put into timestamp units, 8 per millisecond, and may wrap as timestamps
        // do. Telephone events, comfort noise and audio that is not kept count here as well.
        stats_.OnPacket(rtp.sequence, rtp.timestamp, static_cast<uint32_t>(now * 8));
        if (audio && keepAudio) {
            const size_t frames = rtp.payloadLength / kG729FrameBytes;
            const bool sid = rtp.payloadLength % kG729FrameBytes == kG729SidBytes;
            // Each frame gets its own timestamp, 80 samples after the one before: the third frame
            // of a packet stamped 1000 is put at 1160. A silence description comes last. All share
            // one arrival time.
            for (size_t i = 0; i < frames + (sid ? 1 : 0); ++i)
                playout_->Put(rtp.timestamp + static_cast<uint32_t>(i * kFrame8k),
                              rtp.payload + i * kG729FrameBytes, i < frames ? kG729FrameBytes : kG729SidBytes,
                              now, i == 0);
        }
    }
    int code;
    {
        // mutex_ is released by now, so the callback may call methods that take it. callbackMutex_
        // stays held, which keeps timeout and restart notifications in order; calling
        // SetPacketTimeout from the callback would deadlock.
        std::lock_guard<std::mutex> lock(callbackMutex_);
        lastRtpMs_ = now;
        if (timedOut_) {
            timedOut_ = false;
            code = VE_PACKET_RECEIPT_RESTARTED;
        } else {
            code = VE_RTP_RECEIVED;
        }
        notify_(context_, id_, code);
    }
    return true;
}

bool Channel::OnRtcp(const uint8_t *data, size_t length)
{
    RtcpInfo info;
    if (!ParseRtcp(data, length, info))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept for the next report block, from which the far end works out the round trip.
    if (info.hasSenderReport) {
        lastSrNtp_ = info.ntpMiddle;
        lastSrArrivalMs_ = clock_.NowMs();
    }
    return true;
}

void Channel::CheckTimeout(int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(callbackMutex_);
    // A timeout is reported once, when the full time has passed, and not again until a packet
    // arrives or the timeout is set anew.
    if (!timeoutEnabled_ || timedOut_ || nowMs - lastRtpMs_ < timeoutMs_)
        return;
    timedOut_ = true;
    Trace::Add(kTraceWarning, kTraceVoice, id_, "no RTP packet for %lld ms",
               static_cast<long long>(nowMs - lastRtpMs_));
    notify_(context_, id_, VE_RECEIVE_PACKET_TIMEOUT);
}

void Channel::GetPlayout(int16_t *out, size_t count)
{
    // Cleared first, so each early return leaves silence.
    std::memset(out, 0, count * sizeof(int16_t));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!playing_ || count != kInnerFrameSamples)
        return;
    G729Frames decoder;
    playout_->Get(clock_.NowMs(), decoder, out);
    // Suppression comes before the recording, which thus holds what is heard.
    rxNs_.Process(out, kInnerFrameSamples, kInnerRateHz);
    playoutRecording_.Write(out);
}

void Channel::SendAudio(const int16_t *in, size_t count, int64_t nowMs, uint32_t skippedSamples)
{
    // Code under the channel lock; send under the send lock only.
    std::lock_guard<std::mutex> send(sendMutex_);
    size_t rtpBytes = 0;
    uint8_t rtcp[128];
    size_t rtcpBytes = 0;
    Transport *transport = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The pointer stays usable after mutex_ is released, since SetTransport has to wait for
        // sendMutex_.
        transport = transport_;
        if (count == kInnerFrameSamples && sending_ && sendCodecSet_ && transport != nullptr) {
            const int16_t *pcm8 = in;
            int16_t withTones[kFrame8k];
            if (dtmf_.Active()) {
                // The caller's samples are const, so the tones go into a copy.
                std::memcpy(withTones, in, sizeof withTones);
                dtmf_.MixInto(withTones, kInnerFrameSamples);
                pcm8 = withTones;
            }
            // Skipped time waits for a packet boundary. With two frames per packet, stamp T and
            // 160 samples skipped after the first frame, the packet still goes out as T, and the
            // next one is stamped T + 160 + 160 with the marker set.
            skipPending_ += skippedSamples;
            if (framesInPacket_ == 0 && skipPending_ != 0) {
                // Time passed without audio: the timestamps say how much (the frames of a packet
                // begun before it stay together).
                timestamp_ += skipPending_;
                skipPending_ = 0;
                markNext_ = true;
            }
            uint8_t *payload = packet_ + kRtpHeaderBytes;
            // The frame is coded straight into its place behind the room left for the header,
            // which is written when the packet is full.
            WebRtcG729_Encode(encInst_, pcm8, kFrame8k, payload + framesInPacket_ * kG729FrameBytes);
            if (++framesInPacket_ == framesPerPacket_) {
                WriteRtpHeader(packet_, sizeof packet_, static_cast<uint8_t>(sendPt_),
                               firstPacket_ || markNext_, sequence_, timestamp_, ssrc_);
                const size_t payloadBytes = static_cast<size_t>(framesPerPacket_) * kG729FrameBytes;
                rtpBytes = kRtpHeaderBytes + payloadBytes;
                firstPacket_ = false;
                markNext_ = false;
                ++sequence_;
                // The timestamp advances by samples, not bytes: two frames add 160. The octet
                // count below leaves out the header, as RTCP sender reports require.
                timestamp_ += static_cast<uint32_t>(framesPerPacket_ * kFrame8k);
                ++packetsSent_;
                octetsSent_ += static_cast<uint32_t>(payloadBytes);
                framesInPacket_ = 0;
            }
        }
        // Reports are driven by these calls even when nothing is being sent, so a channel that
        // just receives still reports as long as SendAudio is called.
        if (transport != nullptr)
            rtcpBytes = BuildRtcpIfDue(nowMs, rtcp, sizeof rtcp);
    }
    // mutex_ is free during the network calls, so playout and reception do not wait for them;
    // sendMutex_ keeps packet_ from being overwritten meanwhile.
    if (rtpBytes > 0)
        transport->SendPacket(id_, packet_, rtpBytes);
    if (rtcpBytes > 0)
        transport->SendRTCPPacket(id_, rtcp, rtcpBytes);
}

// The caller holds mutex_. Returns the report's size, or 0 when none is due.
size_t Channel::BuildRtcpIfDue(int64_t nowMs, uint8_t *buffer, size_t capacity)
{
    if ((!sending_ && !receiving_) || nowMs < nextRtcpMs_)
        return 0;
    // Counted from now and not from the missed due time, so a late call does not lead to a burst
    // of reports.
    nextRtcpMs_ = nowMs + kRtcpIntervalMs;
    RtcpSenderInfo sender;
    sender.ntp = NtpOf(nowMs);
    sender.rtpTimestamp = timestamp_;
    sender.packets = packetsSent_;
    sender.octets = octetsSent_;
    RtcpReportBlock block;
    const bool haveBlock = haveRemote_ && stats_.HasPackets();
    if (haveBlock) {
        block.sourceSsrc = remoteSsrc_;
        stats_.FillReportBlock(block);
        // Zero means that no sender report has arrived yet; the block's two fields then keep their
        // defaults.
        if (lastSrArrivalMs_ != 0) {
            block.lastSr = lastSrNtp_;
            // RTCP counts this delay in 1/65536 seconds: 1500 ms gives 98304.
            block.delaySinceLastSr = static_cast<uint32_t>(((nowMs - lastSrArrivalMs_) << 16) / 1000);
        }
    }
    // Sender figures are passed once a packet has been sent, and a report block once the remote
    // source has been counted; otherwise null stands for the part left out.
    return BuildRtcpReport(buffer, capacity, ssrc_, packetsSent_ > 0 ? &sender : nullptr,
                           haveBlock ? &block : nullptr, "voice@softphone");
}

} // namespace voe
