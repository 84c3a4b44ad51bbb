#include "playout_buffer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "pcm_level.h"

namespace voe {

namespace {

constexpr int64_t kPeriod = static_cast<int64_t>(PlayoutBuffer::kPeriod);
constexpr int64_t kHalf = kPeriod / 2;
// Concealed periods that move on through the stream before the playout holds its place.
constexpr int kConcealAhead = 4;
// Beyond the target: faster once a whole period more than it is held, until less is left (then the
// delay is the least one at or above the target the playout's phase allows); faster still beyond 60 ms.
constexpr int64_t kFasterFrom = 80, kFasterUntil = 80, kFastestFrom = 480;
// Below the target: slower, until 5 ms above it. Where what it waits for has not come, and it is 10 ms
// below the target, the playout waits in place.
constexpr int64_t kSlowerFrom = 0, kSlowerUntil = 40, kWaitBelow = -80;
constexpr float kFaster = 1.1f, kFastest = 1.2f, kSlower = 0.9f;
// Frames more than this late to catch up with are dropped in one stretch.
constexpr int64_t kStaleBeyond = 4000; // 500 ms
// A timestamp that jumped this far ahead of what its arrival says: the stream started anew.
constexpr int64_t kRestartJump = 16000; // 2 s
constexpr size_t kMostFrames = 1000;    // 10 s
constexpr int64_t kTimedSinceGet = 240; // 30 ms: a device's periods may come two at a time
constexpr int kQuietPeak = 256;         // -42 dBFS
constexpr size_t kPlayedKept = 64;
constexpr int kResumeWait = 2; // periods
// Lost frames the decoder is told of at most: beyond them its concealment is long faded.
constexpr int64_t kMostLost = 50;
// Frames waiting for speech to go into the time-scaling: the scaler gives out nothing before it holds
// two of the longest pitch periods it looks for (its first output came after 40 ms of input).
constexpr size_t kScaleAhead = 5;

} // namespace

PlayoutBuffer::PlayoutBuffer() : scaler_(8000), played_(kPlayedKept, INT64_MIN) {}

void PlayoutBuffer::Reset()
{
    frames_.clear();
    arrival_ = ArrivalDelay();
    scaler_.Restart();
    scaled_.clear();
    scaling_ = false;
    quietIn_ = 0;
    quietOwed_ = 0;
    haveStream_ = false;
    started_ = false;
    filtering_ = false;
    concealedRun_ = 0;
    holding_ = false;
    waited_ = 0;
    decodedAny_ = false;
    pace_ = Pace::kNormal;
    std::memset(last_, 0, sizeof last_);
    lastQuiet_ = true;
    std::fill(played_.begin(), played_.end(), INT64_MIN);
}

int64_t PlayoutBuffer::Unwrap(uint32_t timestamp)
{
    if (!haveStream_) {
        haveStream_ = true;
        lastTimestamp_ = timestamp;
        lastUnwrapped_ = timestamp;
        return lastUnwrapped_;
    }
    lastUnwrapped_ += static_cast<int32_t>(timestamp - lastTimestamp_);
    lastTimestamp_ = timestamp;
    return lastUnwrapped_;
}

void PlayoutBuffer::Put(uint32_t timestamp, const uint8_t *bytes, size_t length, int64_t arrivalMs,
                        bool firstOfPacket)
{
    if (length == 0 || length > sizeof(Frame::bytes))
        return;
    const int64_t ts = Unwrap(timestamp);
    // On the playout's clock: the last period's time and how long ago it was asked for (within a
    // period). While the playout stands still (a device that stalled, or one not started) the arrival's
    // timing is unknown and counts for nothing.
    const int64_t sinceGet = (arrivalMs - lastGetMs_) * 8;
    const bool timed = gets_ > 0 && sinceGet <= kTimedSinceGet;
    // One that came as a period was asked for counts after it (it may have missed it), one a period or
    // more after it before the next (the period may be late).
    const int64_t arrival = playClock_ + std::clamp<int64_t>(sinceGet, 1, kPeriod);
    if (firstOfPacket && timed) {
        if (started_ && arrival_.HasBase() && arrival - ts < arrival_.Base() - kRestartJump) {
            // Far ahead of anything the stream's timing allows: begin again at it.
            frames_.clear();
            arrival_ = ArrivalDelay();
            started_ = false;
            filtering_ = false;
        }
        arrival_.OnPacket(ts, arrival);
    }
    if (!started_) {
        started_ = true;
        next_ = ts - arrival_.Target();
    }
    if (ts < (holding_ ? runFrom_ : next_) - kHalf) {
        if (std::find(played_.begin(), played_.end(), ts) != played_.end())
            ++figures_.duplicates;
        else
            ++figures_.late;
        return;
    }
    Frame frame;
    std::memcpy(frame.bytes, bytes, length);
    frame.length = static_cast<uint8_t>(length);
    if (!frames_.emplace(ts, frame).second) {
        ++figures_.duplicates;
        return;
    }
    if (frames_.size() > kMostFrames) {
        frames_.erase(frames_.begin()); // beyond what any delay keeps (nothing is played)
        ++figures_.stale;
    }
}

bool PlayoutBuffer::Quiet(const int16_t *period)
{
    return PeakBelow(period, kPeriod, kQuietPeak);
}

bool PlayoutBuffer::FrameDue() const
{
    return !frames_.empty() && (holding_ || frames_.begin()->first <= next_ + kHalf);
}

bool PlayoutBuffer::TakeFrame(FrameDecoder &decoder, int16_t *out)
{
    while (!frames_.empty() && frames_.begin()->first < (holding_ ? runFrom_ : next_) - kHalf) {
        frames_.erase(frames_.begin()); // passed over by a jump
        ++figures_.stale;
    }
    if (!frames_.empty()) {
        auto it = frames_.begin();
        if (holding_) {
            // The stream goes on at the first frame it held back (played late), or, when that does not
            // come soon after the others, at the first that came.
            if (it->first <= runFrom_ + kHalf || ++waited_ > kResumeWait) {
                next_ = it->first;
                waited_ = 0;
            }
        }
        if (it->first <= next_ + kHalf) {
            const int64_t lost = (it->first - decoderNext_ + kHalf) / static_cast<int64_t>(kPeriod);
            if (decodedAny_ && lost > 0)
                decoder.Lost(static_cast<int>(std::min(lost, kMostLost)));
            decoderNext_ = it->first + kPeriod;
            decoder.Decode(it->second.bytes, it->second.length, out);
            ++figures_.decoded;
            const bool speech = it->second.length == sizeof(Frame::bytes);
            decodedAny_ = decodedAny_ || speech;
            played_[playedAt_] = it->first;
            playedAt_ = (playedAt_ + 1) % played_.size();
            next_ = it->first + kPeriod;
            frames_.erase(it);
            concealedRun_ = 0;
            holding_ = false;
            waited_ = 0;
            return !speech || Quiet(out);
        }
    }
    if (!decodedAny_) {
        std::memset(out, 0, kPeriod * sizeof(int16_t)); // not begun yet
        next_ += kPeriod;
        return false;
    }
    decoder.Conceal(out);
    ++figures_.concealed;
    if (concealedRun_ == 0)
        runFrom_ = next_;
    // Nothing has come for a while, or the playout is ahead of its target (what it waits for may only
    // be late): it waits in place.
    if (frames_.empty() && (concealedRun_ >= kConcealAhead || rawDelay_ < arrival_.Target() + kWaitBelow))
        holding_ = true;
    else
        next_ += kPeriod;
    ++concealedRun_;
    return false;
}

void PlayoutBuffer::DropStale(int64_t nowTs)
{
    if (frames_.empty() || !arrival_.HasBase())
        return;
    const int64_t due = nowTs - arrival_.Base() - arrival_.Target(); // what plays now at the target delay
    if (due - next_ <= kStaleBeyond)
        return;
    // The stream goes on at the frame whose time is due, or the last before it: on the frames' own
    // steps, at the target delay or just above it (a step off them would play ahead of what comes).
    const int64_t period = static_cast<int64_t>(kPeriod);
    while (!frames_.empty() && frames_.begin()->first <= due - period) {
        frames_.erase(frames_.begin());
        ++figures_.stale;
    }
    const int64_t first = frames_.empty() ? due : frames_.begin()->first;
    next_ = first - std::max<int64_t>(0, (first - due + period - 1) / period) * period;
    holding_ = false;
    delay_ = arrival_.Target() * 16;
}

PlayoutBuffer::Pace PlayoutBuffer::Choose()
{
    // The filtered delay decides; the delay now stops a change as soon as it is through (the filter lags).
    if (!arrival_.HasBase())
        return pace_ = Pace::kNormal; // no arrival timed yet
    // Up as soon as the target is, down only to the highest target of the last seconds.
    const int64_t low = std::min(delay_ / 16, rawDelay_) - arrival_.HeldTarget();
    const int64_t high = std::max(delay_ / 16, rawDelay_) - arrival_.Target();
    switch (pace_) {
    case Pace::kNormal:
        if (low >= kFasterFrom)
            pace_ = Pace::kFaster;
        else if (high < kSlowerFrom)
            pace_ = Pace::kSlower;
        break;
    case Pace::kFaster:
        if (low < kFasterUntil)
            pace_ = Pace::kNormal;
        break;
    case Pace::kSlower:
        if (high >= kSlowerUntil)
            pace_ = Pace::kNormal;
        break;
    }
    return pace_;
}

float PlayoutBuffer::Speed(Pace pace) const
{
    switch (pace) {
    case Pace::kFaster:
        return delay_ / 16 - arrival_.HeldTarget() > kFastestFrom ? kFastest : kFaster;
    case Pace::kSlower:
        return kSlower;
    case Pace::kNormal:
        break;
    }
    return 1.0f;
}

int64_t PlayoutBuffer::RawDelay(int64_t nowTs) const
{
    const int64_t pending = scaling_ ? static_cast<int64_t>(scaled_.size() + scaler_.PendingInput()) : 0;
    return nowTs - (next_ - pending) - arrival_.Base();
}

void PlayoutBuffer::Get(int64_t nowMs, FrameDecoder &decoder, int16_t *out)
{
    std::memset(out, 0, kPeriod * sizeof(int16_t));
    if (!started_)
        return;
    playClock_ += kPeriod;
    ++gets_;
    lastGetMs_ = nowMs;
    const int64_t nowTs = playClock_;
    DropStale(nowTs);
    rawDelay_ = RawDelay(nowTs);
    if (!filtering_ && arrival_.HasBase()) {
        filtering_ = true; // the first timed arrival: the delay is known from here on
        delay_ = rawDelay_ * 16;
    }
    delay_ += (rawDelay_ * 16 - delay_) / 16;
    const bool wasHolding = holding_, wasScaling = scaling_;
    const Pace pace = Choose();
    if (!scaling_ && !PlayDirect(decoder, pace, out)) {
        // Speech while the delay should change: it goes through the time-scaling from this frame on.
        scaling_ = true;
        quietIn_ = 0;
        scaler_.SetSpeed(Speed(pace));
        scaler_.Write(out, kPeriod);
        PlayScaled(decoder, pace, out);
    } else if (scaling_) {
        if (Speed(pace) != scaler_.Speed())
            scaler_.SetSpeed(Speed(pace));
        PlayScaled(decoder, pace, out);
    }
    std::memcpy(last_, out, sizeof last_);
    // The stream came back, or the playout left the time-scaling and with it the quiet it held: the delay
    // is what it is now (the filter would lag behind a step the playout made itself, and hold back
    // playing slower where the step went below the target).
    if ((wasHolding && !holding_) || (wasScaling && !scaling_))
        delay_ = RawDelay(nowTs) * 16;
}

bool PlayoutBuffer::PlayDirect(FrameDecoder &decoder, Pace pace, int16_t *out)
{
    if (quietOwed_ > 0 || (pace == Pace::kSlower && lastQuiet_ && decodedAny_)) {
        if (quietOwed_ > 0 && !lastQuiet_)
            std::memset(out, 0, sizeof last_);
        else
            std::memcpy(out, last_, sizeof last_); // a quiet period once more
        quietOwed_ = quietOwed_ > 0 ? quietOwed_ - 1 : 0;
        ++figures_.quietRepeated;
        return true;
    }
    bool quiet = TakeFrame(decoder, out);
    if (pace == Pace::kFaster && quiet && FrameDue()) {
        ++figures_.quietLeftOut;
        quiet = TakeFrame(decoder, out);
    }
    lastQuiet_ = quiet;
    // The scaler needs a few pitch periods ahead before it gives out anything.
    return pace == Pace::kNormal || quiet || !scaler_.Ready() || frames_.size() < kScaleAhead;
}

void PlayoutBuffer::PlayScaled(FrameDecoder &decoder, Pace pace, int16_t *out)
{
    if (pace == Pace::kFaster)
        ++figures_.faster;
    else if (pace == Pace::kSlower)
        ++figures_.slower;
    int16_t frame[kPeriod];
    // The scaler gives out audio once it holds a few pitch periods: a few frames at most.
    for (int frames = 0;; ++frames) {
        scaler_.ReadAll(scaled_);
        if (scaled_.size() >= kPeriod)
            break;
        if (frames == 8) {
            scaled_.resize(kPeriod);
            break;
        }
        if (!FrameDue() && scaler_.PendingInput() > 0) {
            scaler_.Drain(); // the next frame has not come: what is held is played as it is
            continue;
        }
        quietIn_ = TakeFrame(decoder, frame) ? quietIn_ + 1 : 0;
        scaler_.Write(frame, kPeriod);
    }
    std::copy_n(scaled_.begin(), kPeriod, out);
    scaled_.erase(scaled_.begin(), scaled_.begin() + kPeriod);
    lastQuiet_ = Quiet(out);
    // A pause while the delay is to come down: all the scaler holds is quiet, and it comes out as it
    // is, so that the playout leaves the time-scaling and leaves out the pause's quiet frames. (Short of
    // frames, the scaler could take out no more than what it holds beyond its few pitch periods: they
    // would stay as delay until the delay was back.)
    const bool pause = pace == Pace::kFaster && quietIn_ >= static_cast<int>(kScaleAhead);
    if (pause && scaler_.Speed() != 1.0f) {
        scaler_.Drain();
        scaler_.ReadAll(scaled_);
    }
    if ((pace == Pace::kNormal || pause) && scaler_.Speed() == 1.0f && scaler_.PendingInput() == 0 &&
        PeakBelow(scaled_.data(), scaled_.size(), kQuietPeak)) {
        // A quiet rest: the playout leaves the time-scaling and leaves it out. What of it the delay
        // needs to stay at the target (the next frames may not have come) is played as quiet periods
        // in place, before the next frame is taken.
        const int64_t period = static_cast<int64_t>(kPeriod);
        const int64_t lacking =
            static_cast<int64_t>(scaled_.size()) - (RawDelay(playClock_) - arrival_.Target());
        quietOwed_ = lacking > 0 ? static_cast<int>((lacking + period - 1) / period) : 0;
        scaled_.clear();
        scaling_ = false;
    }
}

PlayoutFigures PlayoutBuffer::Figures() const
{
    PlayoutFigures figures = figures_;
    figures.delayMs = static_cast<int>(delay_ / 16 / 8);
    figures.targetMs = static_cast<int>(arrival_.Target() / 8);
    return figures;
}

} // namespace voe
