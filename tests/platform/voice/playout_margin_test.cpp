// The sound server device's playout margin after an underrun: grown by a step, and given back a few
// seconds later in the playout itself, by faster speech or left-out quiet periods, without a break.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "playout_margin.h"

namespace {

constexpr size_t kPeriod = 160;              // 10 ms at 16 kHz
constexpr uint32_t kLeast = 6 * kPeriod * 2; // 60 ms
constexpr uint32_t kStep = 2 * kPeriod * 2;  // 20 ms
constexpr uint32_t kMost = 10 * kPeriod * 2; // 100 ms
constexpr int kTonePeriod = 80;              // 200 Hz at 16 kHz

struct Stream
{
    voe::PlayoutMargin margin{kLeast, kStep, kMost, 16000, kPeriod};
    size_t in = 0;
    std::vector<int16_t> out;

    // Fragments of 20 ms of a tone (or silence) for `ms`; the samples written for them.
    void Play(int ms, bool quiet)
    {
        for (int t = 0; t < ms; t += 20) {
            std::vector<int16_t> fragment(2 * kPeriod);
            for (auto &x : fragment)
                x = quiet ? 0
                          : static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * in++ / kTonePeriod)));
            margin.Apply(fragment);
            out.insert(out.end(), fragment.begin(), fragment.end());
        }
    }
};

TEST(PlayoutMargin, AnUnderrunsStepIsGivenBackAFewSecondsLaterBySpeechPlayedFaster)
{
    Stream s;
    s.Play(1000, false);
    EXPECT_EQ(s.margin.OnUnderrun(), kLeast + kStep);
    const size_t before = s.out.size();
    s.Play(2000, false);
    EXPECT_EQ(s.out.size() - before, 2 * 16000u) << "given back before a calm spell";
    s.Play(3000, false);
    EXPECT_EQ(s.margin.Bytes(), kLeast);
    EXPECT_EQ(s.margin.Owed(), 0u);
    // 20 ms less written than played into it: the step, give or take what a pitch period rounds.
    const long shorter = static_cast<long>(5 * 16000) - static_cast<long>(s.out.size() - before);
    std::printf("written %ld samples less (the step is %u)\n", shorter, kStep / 2);
    EXPECT_NEAR(shorter, kStep / 2, kTonePeriod);
    // The tone never breaks: whole pitch periods went.
    const double c = 2 * std::cos(2 * M_PI / kTonePeriod);
    for (size_t n = 2; n < s.out.size(); ++n)
        ASSERT_LT(std::abs(s.out[n] - c * s.out[n - 1] + s.out[n - 2]), 400) << "a break at sample " << n;
}

TEST(PlayoutMargin, InAQuietStretchQuietPeriodsAreLeftOut)
{
    Stream s;
    s.Play(500, true);
    s.margin.OnUnderrun();
    s.margin.OnUnderrun();
    EXPECT_EQ(s.margin.Bytes(), kLeast + 2 * kStep);
    const size_t before = s.out.size();
    s.Play(6000, true);
    EXPECT_EQ(s.margin.Bytes(), kLeast);
    EXPECT_EQ(6 * 16000 - (s.out.size() - before), 2 * kStep / 2); // two steps of 20 ms, in samples
    // Another underrun while a step is owed: nothing more is given back then.
    s.margin.OnUnderrun();
    EXPECT_EQ(s.margin.Owed(), 0u);
}

} // namespace
