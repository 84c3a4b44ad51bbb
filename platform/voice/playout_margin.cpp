#include "playout_margin.h"

#include <algorithm>
#include <cstdlib>

#include "pcm_level.h"

namespace voe {

namespace {

constexpr size_t kCalmMs = 3000; // without an underrun before a step goes back
constexpr int kQuietPeak = 1000; // a period this quiet (peak) is left out unheard
constexpr float kGiveBackSpeed = 1.1f;

} // namespace

PlayoutMargin::PlayoutMargin(uint32_t leastBytes, uint32_t stepBytes, uint32_t mostBytes, int rateHz,
                             size_t periodSamples)
    : least_(leastBytes), step_(stepBytes), most_(mostBytes), period_(periodSamples),
      calmPeriods_(kCalmMs * static_cast<size_t>(rateHz) / 1000 / periodSamples), bytes_(leastBytes),
      scaler_(rateHz)
{
}

void PlayoutMargin::Reset()
{
    bytes_ = least_;
    calm_ = 0;
    owed_ = 0;
    scaling_ = false;
    scaler_.Restart();
}

uint32_t PlayoutMargin::OnUnderrun()
{
    const uint32_t grown = std::min(bytes_.load() + step_, most_);
    bytes_ = grown;
    calm_ = 0;
    owed_ = 0; // nothing more is given back (what the scaler holds comes out as it is)
    return grown;
}

void PlayoutMargin::Apply(std::vector<int16_t> &playout)
{
    calm_ += playout.size() / period_;
    if (calm_ >= calmPeriods_) {
        calm_ = 0;
        const uint32_t bytes = bytes_.load();
        if (bytes > least_) {
            bytes_ = bytes - step_;
            owed_ += step_ / sizeof(int16_t);
        }
    }
    if (owed_ == 0 && !scaling_)
        return;
    if (!scaling_)
        LeaveOutQuietPeriods(playout);
    if ((owed_ > 0 || scaling_) && !playout.empty() && scaler_.Ready())
        PlayFaster(playout);
}

// Whole quiet periods out, until what is owed is paid or speech comes.
void PlayoutMargin::LeaveOutQuietPeriods(std::vector<int16_t> &playout)
{
    size_t kept = 0;
    bool speech = false;
    for (size_t at = 0; at < playout.size(); at += period_) {
        const int16_t *period = playout.data() + at;
        if (!speech && owed_ >= period_ && PeakBelow(period, period_, kQuietPeak)) {
            owed_ -= period_;
            continue;
        }
        speech = true; // after speech the order of the audio stays as it is: the scaler takes the rest
        if (kept != at)
            std::copy_n(playout.begin() + static_cast<std::ptrdiff_t>(at), period_,
                        playout.begin() + static_cast<std::ptrdiff_t>(kept));
        kept += period_;
    }
    playout.resize(kept);
}

// Through the scaler a little faster; once what is owed is paid, what it holds comes out as it is and
// the scaler leaves the playout.
void PlayoutMargin::PlayFaster(std::vector<int16_t> &playout)
{
    if (!scaling_) {
        scaling_ = true;
        scaler_.SetSpeed(kGiveBackSpeed);
    }
    scaler_.Write(playout.data(), playout.size());
    out_.clear();
    scaler_.ReadAll(out_);
    // What the scaler took out of the input it was given (the rest came out or is still held).
    const size_t removed = static_cast<size_t>(static_cast<float>(out_.size()) * (kGiveBackSpeed - 1.0f));
    owed_ = owed_ > removed ? owed_ - removed : 0;
    if (owed_ == 0) {
        scaler_.Drain();
        scaler_.ReadAll(out_);
        scaling_ = false;
    }
    playout.swap(out_);
}

} // namespace voe
