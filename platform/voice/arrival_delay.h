// How late the received packets come, and the playout delay that keeps late loss under its target.
//
// Each packet's transit (its arrival on the engine clock less its timestamp, 8 kHz units) is taken
// against the least transit of the last few seconds (which follows a drift of the sender's clock); what
// is left is how late the packet came. A histogram of that lateness in 1 ms steps (rounded up) forgets
// slowly (no reset), and the target is the least lateness that all but about 1 % of it is within: no
// more, since on a steady line every period of delay beyond it is heard and buys nothing. A gap in
// arrivals followed by a burst of late packets (a delay spike: the network held them, as Wi-Fi scans
// do) stays out of the histogram: one spike would otherwise raise the delay of the call for many
// seconds, and the playout catches up with it by playing faster instead.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <array>
#include <cstdint>
#include <deque>

namespace voe {

class ArrivalDelay
{
  public:
    ArrivalDelay();

    // A packet: its (unwrapped) timestamp and its arrival, both in 8 kHz samples.
    void OnPacket(int64_t timestamp, int64_t arrival);
    bool HasBase() const { return !windows_.empty(); }
    // The least transit of the last seconds.
    int64_t Base() const;
    // The playout delay beyond the least transit that the late-loss target needs (8 kHz samples).
    int64_t Target() const { return target_; }
    // The highest target of the last few seconds: what the delay comes down to, so that a delay that
    // went up for a few late packets stays up a while rather than going down and up again.
    int64_t HeldTarget() const;
    // Packets left out as part of a delay spike.
    uint64_t SpikePackets() const { return spikePackets_; }

  private:
    static constexpr int kBins = 640; // 1 ms each
    void Add(int bin);
    void UpdateTarget();

    struct Window
    {
        int64_t start;
        int64_t least;
        int64_t highest = 0; // target
    };
    std::deque<Window> windows_;
    std::array<double, kBins> histogram_{};
    int64_t target_;
    int64_t lastArrival_ = 0;
    uint64_t packets_ = 0;
    bool spike_ = false;
    uint64_t spikePackets_ = 0;
};

} // namespace voe
