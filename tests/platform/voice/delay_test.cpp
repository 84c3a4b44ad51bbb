// Mouth-to-ear delay through two engines (pumped file devices, so the figures are exact and
// repeatable), measured with tone bursts, without and with network jitter and loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "voice_test_support.h"

namespace {

constexpr size_t kRate = 16000;
constexpr size_t kPeriod = 16000; // a burst every second
constexpr size_t kBurst = 3200;   // 200 ms of tone

// Silence with a 1 kHz burst at the start of every second (after the first).
struct Bursts
{
    size_t at = 0;
    void operator()(int16_t *out, size_t n)
    {
        for (size_t i = 0; i < n; ++i, ++at) {
            const size_t inPeriod = at % kPeriod;
            out[i] = (at >= kPeriod && inPeriod < kBurst)
                         ? static_cast<int16_t>(
                               std::lround(10000 * std::sin(2 * M_PI * 1000.0 * inPeriod / kRate)))
                         : 0;
        }
    }
};

// Loudest 2 ms at the far speaker in the half second after a burst's start.
double BurstPeak(const std::vector<int16_t> &speaker, size_t start)
{
    double peak = 0;
    for (size_t at = start; at + 32 <= std::min(speaker.size(), start + kPeriod / 2); at += 16)
        peak = std::max(peak, vt::Rms(speaker.data() + at, 32));
    return peak;
}

// Delays (ms) from each burst's start to the first 2 ms at the far speaker louder than a third of
// the burst's peak there (the sender's noise suppression and gain control change its level).
std::vector<double> BurstDelays(const std::vector<int16_t> &speaker, size_t bursts)
{
    std::vector<double> delays;
    for (size_t k = 1; k <= bursts; ++k) {
        const size_t start = k * kPeriod;
        const double peak = BurstPeak(speaker, start);
        if (peak < 500)
            continue;
        for (size_t at = start; at + 32 <= std::min(speaker.size(), start + kPeriod / 2); at += 16) {
            if (vt::Rms(speaker.data() + at, 32) > peak / 3) {
                delays.push_back((at - start) * 1000.0 / kRate);
                break;
            }
        }
    }
    return delays;
}

class Delay : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        a.mic = std::ref(bursts);
        ASSERT_TRUE(link.Open());
    }
    std::shared_ptr<voe::FakeClock> clock = std::make_shared<voe::FakeClock>();
    vt::TestEngine a{clock};
    vt::TestEngine b{clock};
    vt::OneWayLink link{a, b};
    Bursts bursts;
};

TEST_F(Delay, UnderSixtyMillisecondsWithoutJitter)
{
    link.Run(100 * 6);
    const auto delays = BurstDelays(b.TakeSpeaker(), 5);
    ASSERT_EQ(delays.size(), 5u);
    const double worst = *std::max_element(delays.begin(), delays.end());
    std::printf("one-way delay without jitter: %.1f ms (worst of 5 bursts)\n", worst);
    EXPECT_LT(worst, 60.0);
}

TEST_F(Delay, JitterAndLossAddUnderEightyMillisecondsAndLeaveNoLongGaps)
{
    vt::TestEngine c{clock}, d{clock};
    Bursts reference;
    c.mic = std::ref(reference);
    vt::OneWayLink clean{c, d};
    ASSERT_TRUE(clean.Open());
    clean.Run(100 * 11);
    const auto base = BurstDelays(d.TakeSpeaker(), 10);

    link.jitterMs = 30;
    link.loss = 0.05;
    link.Run(100 * 11);
    const auto speaker = b.TakeSpeaker();
    const auto jittered = BurstDelays(speaker, 10);
    ASSERT_EQ(base.size(), 10u);
    ASSERT_EQ(jittered.size(), 10u);
    // A burst whose first packet is lost starts late at the far end (concealment continues the
    // silence before it): the typical figure is the median over the bursts.
    std::vector<double> added;
    for (size_t i = 0; i < 10; ++i)
        added.push_back(jittered[i] - base[i]);
    std::sort(added.begin(), added.end());
    const double typical = added[5];
    std::vector<double> sorted = jittered;
    std::sort(sorted.begin(), sorted.end());
    const size_t lag = static_cast<size_t>(sorted[5] * kRate / 1000);
    // Inside each burst (20 ms in from both ends), no silent stretch longer than one concealed packet.
    size_t longestGap = 0;
    for (size_t k = 1; k <= 10; ++k) {
        const double peak = BurstPeak(speaker, k * kPeriod);
        size_t run = 0;
        for (size_t at = k * kPeriod + lag + 320; at + 80 <= k * kPeriod + lag + kBurst - 320;
             at += 80) { // 5 ms windows
            run = vt::Rms(speaker.data() + at, 80) < peak / 20 ? run + 80 : 0;
            longestGap = std::max(longestGap, run);
        }
    }
    std::printf("with 30 ms jitter and 5%% loss (%zu packets): added delay %.1f ms typical (%.1f..%.1f), "
                "longest gap %.1f ms\n",
                link.sent, typical, added.front(), added.back(), longestGap * 1000.0 / kRate);
    EXPECT_LT(typical, 80.0);
    EXPECT_LT(added[8], 80.0); // all but the worst burst
    EXPECT_LE(longestGap * 1000 / kRate, 20u);
}

} // namespace
