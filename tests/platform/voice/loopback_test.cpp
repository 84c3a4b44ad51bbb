// Two engines on pumped file devices, one sending to the other through a test transport.
#include <gtest/gtest.h>

#include "voice_test_support.h"

namespace {

using vt::OneWayLink;
using vt::TestEngine;

class Loopback : public ::testing::Test
{
  protected:
    std::shared_ptr<voe::FakeClock> clock = std::make_shared<voe::FakeClock>();
    TestEngine a{clock};
    TestEngine b{clock};
    OneWayLink link{a, b};
};

TEST_F(Loopback, ToneArrivesAtTheFarSpeakerAtItsFrequency)
{
    vt::Sine sine{1000, 8000};
    a.mic = std::ref(sine);
    ASSERT_TRUE(link.Open());
    link.Run(10);
    // The packets: G.729 payload 18, two frames (20 bytes, 20 ms) each, consecutive numbers and times.
    link.toB_.OnRtp(nullptr);
    std::vector<std::vector<uint8_t>> seen;
    link.toB_.OnRtp([&](const uint8_t *p, size_t n) { seen.emplace_back(p, p + n); });
    link.Run(200);
    ASSERT_GE(seen.size(), 90u);
    for (size_t i = 0; i < seen.size(); ++i) {
        const auto &p = seen[i];
        ASSERT_EQ(p.size(), 32u);
        EXPECT_EQ(p[0], 0x80);
        EXPECT_EQ(p[1] & 0x7f, 18);
        if (i > 0) {
            const auto &q = seen[i - 1];
            EXPECT_EQ(static_cast<uint16_t>(((p[2] << 8) | p[3]) - ((q[2] << 8) | q[3])), 1);
            const uint32_t tp = (uint32_t(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
            const uint32_t tq = (uint32_t(q[4]) << 24) | (q[5] << 16) | (q[6] << 8) | q[7];
            EXPECT_EQ(tp - tq, 160u);
        }
    }
    const auto speaker = b.TakeSpeaker();
    ASSERT_GE(speaker.size(), 16000u);
    const int16_t *last = speaker.data() + speaker.size() - 16000; // the last second
    // The sender's noise suppression takes a steady tone for noise and lowers it a good deal.
    EXPECT_GT(vt::Rms(last, 16000), 500.0);
    EXPECT_GT(vt::ToneShare(last, 16000, 1000), 0.8);
    EXPECT_LT(vt::ToneShare(last, 16000, 700), 0.05);
    EXPECT_GT(b.observer.Count(voe::VE_RTP_RECEIVED), 90u);
}

TEST_F(Loopback, EveryDtmfEventArrivesAsItsTwoTones)
{
    ASSERT_TRUE(link.Open());
    link.Run(20);
    const int kLow[] = {697, 770, 852, 941};
    const int kHigh[] = {1209, 1336, 1477, 1633};
    for (int event = 0; event <= 15; ++event) {
        b.TakeSpeaker();
        ASSERT_EQ(a.dtmf->SendTelephoneEvent(link.chA, event, false, 160, 10), 0) << event;
        link.Run(30);
        const auto out = b.TakeSpeaker();
        // The loudest 100 ms of what arrived.
        size_t best = 0;
        double bestRms = 0;
        for (size_t at = 0; at + 1600 <= out.size(); at += 160) {
            const double r = vt::Rms(out.data() + at, 1600);
            if (r > bestRms)
                bestRms = r, best = at;
        }
        ASSERT_GT(bestRms, 500.0) << event;
        const int16_t *w = out.data() + best;
        int low = 0, high = 0;
        // Row and column with the most energy must be the event's.
        double lowShare = 0, highShare = 0;
        for (int i = 0; i < 4; ++i) {
            const double l = vt::ToneShare(w, 1600, kLow[i]);
            const double h = vt::ToneShare(w, 1600, kHigh[i]);
            if (l > lowShare)
                lowShare = l, low = kLow[i];
            if (h > highShare)
                highShare = h, high = kHigh[i];
        }
        // 1 2 3 A / 4 5 6 B / 7 8 9 C / * 0 # D
        static const int kWant[16][2] = {{941, 1336}, {697, 1209}, {697, 1336}, {697, 1477},
                                         {770, 1209}, {770, 1336}, {770, 1477}, {852, 1209},
                                         {852, 1336}, {852, 1477}, {941, 1209}, {941, 1477},
                                         {697, 1633}, {770, 1633}, {852, 1633}, {941, 1633}};
        const int wantLow = kWant[event][0], wantHigh = kWant[event][1];
        EXPECT_EQ(low, wantLow) << "event " << event;
        EXPECT_EQ(high, wantHigh) << "event " << event;
        EXPECT_GT(lowShare + highShare, 0.5) << "event " << event;
    }
    // Flash has no tones but is accepted; anything else is refused.
    EXPECT_EQ(a.dtmf->SendTelephoneEvent(link.chA, 16, false, 160, 10), 0);
    EXPECT_EQ(a.dtmf->SendTelephoneEvent(link.chA, 17, false, 160, 10), -1);
    EXPECT_EQ(a.base->LastError(), voe::VE_INVALID_ARGUMENT);
    EXPECT_EQ(a.dtmf->SendTelephoneEvent(link.chA, 1, true, 160, 10), -1); // out of band
    EXPECT_EQ(a.dtmf->SendTelephoneEvent(99, 1, false, 160, 10), -1);
    EXPECT_EQ(a.base->LastError(), voe::VE_CHANNEL_NOT_VALID);
}

} // namespace
