// The receive playout of one channel: received G.729 frames kept by timestamp, and every 10 ms the audio
// to play, at a delay that follows the network.
//
// The delay aimed at is what the late-loss target needs (arrival_delay.h). The playout moves towards it
// without steps: faster or slower speech (time_scaler.h, a pitch period at a time), or a quiet frame left
// out or played twice; never by skipping a frame of speech or by concealing one that has come. A missing
// frame is the codec's concealment; after a few concealed frames with nothing to play the playout holds
// its place, so that packets the network only held back (a delay spike) are all played when they come,
// faster until the delay is back; ones too late to catch up with in a few seconds are dropped in one
// stretch. Duplicates and frames whose time has been played are dropped.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "arrival_delay.h"
#include "time_scaler.h"

namespace voe {

// Turns frames into audio: the channel's G.729 decoder.
class FrameDecoder
{
  public:
    virtual ~FrameDecoder() = default;
    // A received frame (a speech frame or a silence description) into one period.
    virtual void Decode(const uint8_t *bytes, size_t length, int16_t *out) = 0;
    // A period with nothing to play, concealed from what was decoded before. The frame it stands in for
    // may yet be played (a gap the network only held back): the decoder's own state stays at the last
    // frame it decoded.
    virtual void Conceal(int16_t *out) = 0;
    // `frames` frames before the next one to decode will not be: the decoder goes on as if it had
    // concealed them in their place (what was played for them).
    virtual void Lost(int frames) = 0;
};

struct PlayoutFigures
{
    uint64_t decoded = 0;       // frames decoded
    uint64_t concealed = 0;     // periods concealed (nothing to play)
    uint64_t late = 0;          // frames that came after their time had been played
    uint64_t duplicates = 0;    // frames that came twice
    uint64_t stale = 0;         // frames dropped in a stretch, too late to catch up with
    uint64_t quietLeftOut = 0;  // quiet frames left out (less delay)
    uint64_t quietRepeated = 0; // quiet periods played twice (more delay)
    uint64_t faster = 0;        // periods of speech played faster
    uint64_t slower = 0;        // periods of speech played slower
    int delayMs = 0;            // the playout's delay beyond the least transit, filtered
    int targetMs = 0;           // what it aims at
};

class PlayoutBuffer
{
  public:
    static constexpr size_t kPeriod = 80; // 10 ms at 8 kHz: one G.729 frame

    PlayoutBuffer();

    // Forgets the stream (a new source).
    void Reset();
    // One frame of a packet that came at `arrivalMs` (engine clock); `firstOfPacket` for the packet's
    // first frame, whose timing counts for the delay. The playout keeps its own clock, a period per Get
    // (the device's), and an arrival is timed by it: the last period and the time since it was asked for.
    void Put(uint32_t timestamp, const uint8_t *bytes, size_t length, int64_t arrivalMs, bool firstOfPacket);
    // The next period of playout (kPeriod samples) asked for at `nowMs`; silence before the first frame.
    void Get(int64_t nowMs, FrameDecoder &decoder, int16_t *out);
    PlayoutFigures Figures() const;

  private:
    struct Frame
    {
        uint8_t bytes[10];
        uint8_t length;
    };
    enum class Pace
    {
        kNormal,
        kFaster,
        kSlower
    };

    int64_t Unwrap(uint32_t timestamp);
    // The next frame's period into `out`: decoded, concealed or (holding) concealed in place. True when
    // it was a quiet frame that arrived (one that may be left out).
    bool TakeFrame(FrameDecoder &decoder, int16_t *out);
    // A frame is there to be played next.
    bool FrameDue() const;
    void DropStale(int64_t nowTs);
    Pace Choose();
    float Speed(Pace pace) const;
    // The playout's delay now beyond the least transit (8 kHz samples), what the scaler holds included.
    int64_t RawDelay(int64_t nowTs) const;
    // A period without the scaler: false when it is speech that should be played at another pace (it is
    // then in `out`, taken, for the scaler).
    bool PlayDirect(FrameDecoder &decoder, Pace pace, int16_t *out);
    void PlayScaled(FrameDecoder &decoder, Pace pace, int16_t *out);
    static bool Quiet(const int16_t *period);

    std::map<int64_t, Frame> frames_;
    int64_t playClock_ = 0; // 8 kHz samples: a period per Get
    uint64_t gets_ = 0;
    int64_t lastGetMs_ = 0;
    ArrivalDelay arrival_;
    TimeScaler scaler_;
    std::vector<int16_t> scaled_; // scaled output not yet played
    bool scaling_ = false;        // the playout goes through the scaler
    int quietIn_ = 0;             // quiet frames in a row written to the scaler
    int quietOwed_ = 0;           // quiet periods to play in place (a quiet rest the delay needs)
    bool haveStream_ = false;
    uint32_t lastTimestamp_ = 0;
    int64_t lastUnwrapped_ = 0;
    bool started_ = false;
    int64_t next_ = 0;        // the timestamp to play next
    int concealedRun_ = 0;    // periods concealed in a row
    int64_t runFrom_ = 0;     // the timestamp they began at
    int waited_ = 0;          // periods held with later frames there
    bool holding_ = false;    // the place is held (nothing came for a while)
    bool decodedAny_ = false; // concealment possible
    int64_t decoderNext_ = 0; // the timestamp after the last frame decoded
    int64_t delay_ = 0;       // filtered, 8 kHz samples (x16)
    int64_t rawDelay_ = 0;    // at this period
    bool filtering_ = false;  // the delay is known (an arrival was timed)
    Pace pace_ = Pace::kNormal;
    int16_t last_[kPeriod] = {};
    bool lastQuiet_ = true;
    std::vector<int64_t> played_; // recently played timestamps (a ring), to tell duplicates from late ones
    size_t playedAt_ = 0;
    PlayoutFigures figures_;
};

} // namespace voe
