#include "arrival_delay.h"

#include <algorithm>

namespace voe {

namespace {

constexpr int64_t kStep = 8;            // 1 ms at 8 kHz
constexpr int64_t kWindow = 8000;       // the least transit is kept per second
constexpr size_t kWindows = 5;          // over the last five
constexpr double kForget = 0.995;       // per packet: about 4 s of 20 ms packets
constexpr double kLateShare = 0.01;     // late loss aimed at
constexpr int64_t kInitialTarget = 240; // 30 ms until the histogram has learnt a little
constexpr uint64_t kLearnPackets = 10;
constexpr int64_t kSpikeGap = 800;          // 100 ms without a packet,
constexpr int64_t kSpikeBeyondTarget = 320; // then one 40 ms later than the target: a spike

} // namespace

ArrivalDelay::ArrivalDelay() : target_(kInitialTarget) {}

int64_t ArrivalDelay::Base() const
{
    int64_t least = windows_.empty() ? 0 : windows_.front().least;
    for (const Window &w : windows_)
        least = std::min(least, w.least);
    return least;
}

int64_t ArrivalDelay::HeldTarget() const
{
    int64_t highest = target_;
    for (const Window &w : windows_)
        highest = std::max(highest, w.highest);
    return highest;
}

void ArrivalDelay::OnPacket(int64_t timestamp, int64_t arrival)
{
    const int64_t transit = arrival - timestamp;
    if (windows_.empty() || arrival - windows_.back().start >= kWindow) {
        windows_.push_back({arrival, transit, 0});
        while (windows_.size() > kWindows)
            windows_.pop_front();
    } else {
        windows_.back().least = std::min(windows_.back().least, transit);
    }
    const int64_t late = transit - Base();
    const bool afterGap = lastArrival_ != 0 && arrival - lastArrival_ > kSpikeGap;
    lastArrival_ = arrival;
    if (afterGap && late > target_ + kSpikeBeyondTarget)
        spike_ = true;
    if (spike_) {
        if (late > target_) {
            ++spikePackets_;
            return;
        }
        spike_ = false; // the burst is through
    }
    // Rounded up: a bin's lateness is at most the bin's top, which is then enough for all of it.
    Add(static_cast<int>(std::min<int64_t>((late + kStep - 1) / kStep, kBins - 1)));
}

void ArrivalDelay::Add(int bin)
{
    // The first packets count alike (an average), and then less and less each.
    ++packets_;
    const double forget =
        std::min(kForget, static_cast<double>(packets_ - 1) / static_cast<double>(packets_));
    for (double &h : histogram_)
        h *= forget;
    histogram_[static_cast<size_t>(bin)] += 1.0 - forget;
    UpdateTarget();
}

void ArrivalDelay::UpdateTarget()
{
    const double total = 1.0; // what the forgetting keeps
    double below = 0;
    int bin = 0;
    for (; bin < kBins - 1; ++bin) {
        below += histogram_[static_cast<size_t>(bin)];
        if (below >= total * (1.0 - kLateShare))
            break;
    }
    target_ = bin * kStep;
    if (packets_ < kLearnPackets)
        target_ = std::max(target_, kInitialTarget);
    else if (!windows_.empty())
        windows_.back().highest = std::max(windows_.back().highest, target_); // learnt
}

} // namespace voe
