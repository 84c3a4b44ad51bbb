// The receive playout on the engine clock with scripted arrivals: a delay spike, a jitter whose spread
// grows and shrinks, duplicates and reordering. The frames decode to a tone whose phase follows the
// timestamps (and concealment carries it on), so every skipped or inserted piece of a frame shows as a
// break in the tone; the decoder notes when each frame was decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "playout_buffer.h"

namespace {

constexpr int kPeriodMs = 10;
constexpr double kAmplitude = 8000;
constexpr int kTonePeriod = 50; // 160 Hz at 8 kHz: a whole number of samples
constexpr int64_t kTransitMs = 5;

int16_t Tone(int64_t n)
{
    return static_cast<int16_t>(
        std::lround(kAmplitude * std::sin(2 * M_PI * static_cast<double>(n) / kTonePeriod)));
}

// Frame k (timestamp 80 k) is the tone from sample 80 k on, or silence in a pause.
class ToneDecoder : public voe::FrameDecoder
{
  public:
    ToneDecoder(const int64_t &nowMs, const int64_t &period) : nowMs_(nowMs), period_(period) {}
    void Decode(const uint8_t *bytes, size_t, int16_t *out) override
    {
        uint32_t k;
        std::memcpy(&k, bytes, sizeof k);
        const bool quiet = bytes[4] != 0;
        decoded.push_back(k);
        decodedAtMs.push_back(nowMs_);
        decodedInPeriod.push_back(period_);
        next_ = static_cast<int64_t>(k) * 80;
        for (size_t i = 0; i < 80; ++i, ++next_)
            out[i] = quiet ? 0 : Tone(next_);
    }
    void Conceal(int16_t *out) override
    {
        ++concealed;
        concealedAtMs.push_back(nowMs_);
        for (size_t i = 0; i < 80; ++i, ++next_)
            out[i] = Tone(next_);
    }
    void Lost(int frames) override
    {
        lostBefore.resize(decoded.size() + 1);
        lostBefore[decoded.size()] += frames;
        lostFrames += frames;
    }
    std::vector<uint32_t> decoded;
    std::vector<int> lostBefore; // by decoded frame: the frames the decoder was told were lost before it
    int lostFrames = 0;
    std::vector<int64_t> decodedAtMs;
    std::vector<int64_t> decodedInPeriod; // the playout period (counted from 0) it was decoded in
    std::vector<int64_t> concealedAtMs;
    int concealed = 0;

  private:
    const int64_t &nowMs_;
    const int64_t &period_;
    int64_t next_ = 0;
};

struct Packet
{
    int64_t arrivalMs;
    uint32_t index; // of its first frame; two frames a packet
};

// Plays the packets (arrival order as given for equal times) for `lengthMs`, a period each 10 ms, or
// (`paired`) two periods at once each 20 ms, as a sound server device asks for them.
struct Arrivals
{
    int64_t nowMs = 0;
    int64_t period = 0;
    voe::PlayoutBuffer playout;
    ToneDecoder decoder{nowMs, period};
    std::vector<int16_t> out;
    std::vector<int64_t> periodAtMs; // when each period was asked for

    void Play(std::vector<Packet> packets, int64_t lengthMs, const std::vector<bool> &quiet = {},
              bool paired = false)
    {
        std::stable_sort(packets.begin(), packets.end(),
                         [](const Packet &a, const Packet &b) { return a.arrivalMs < b.arrivalMs; });
        size_t at = 0;
        for (nowMs = 0; nowMs < lengthMs; ++nowMs) {
            for (; at < packets.size() && packets[at].arrivalMs <= nowMs; ++at) {
                for (uint32_t f = 0; f < 2; ++f) {
                    uint8_t bytes[10] = {};
                    const uint32_t k = packets[at].index + f;
                    std::memcpy(bytes, &k, sizeof k);
                    bytes[4] = k < quiet.size() && quiet[k] ? 1 : 0;
                    playout.Put(k * 80, bytes, sizeof bytes, nowMs, f == 0);
                }
            }
            if (nowMs % (paired ? 2 * kPeriodMs : kPeriodMs) != 0)
                continue;
            for (int n = 0; n < (paired ? 2 : 1); ++n, ++period) {
                int16_t samples[80];
                periodAtMs.push_back(nowMs);
                playout.Get(nowMs, decoder, samples);
                out.insert(out.end(), samples, samples + 80);
            }
        }
    }

    // Periods (by their start in ms) where the tone breaks inside speech: the period and those either
    // side of it at the tone's full level throughout (any 40 samples hold a peak of it), and a sample off
    // the tone's course from the two before it.
    std::vector<int64_t> Breaks() const
    {
        std::vector<int64_t> breaks;
        const double c = 2 * std::cos(2 * M_PI / kTonePeriod);
        auto loud = [&](size_t period) {
            for (size_t from = period * 80; from < period * 80 + 80; from += 40) {
                int peak = 0;
                for (size_t i = from; i < from + 40; ++i)
                    peak = std::max(peak, std::abs(static_cast<int>(out[i])));
                if (peak < kAmplitude * 0.9)
                    return false;
            }
            return true;
        };
        for (size_t p = 1; p + 1 < out.size() / 80; ++p) {
            if (!loud(p - 1) || !loud(p) || !loud(p + 1))
                continue;
            for (size_t n = p * 80; n < p * 80 + 80; ++n) {
                if (std::abs(out[n] - c * out[n - 1] + out[n - 2]) > 400) {
                    breaks.push_back(static_cast<int64_t>(p) * kPeriodMs);
                    break;
                }
            }
        }
        return breaks;
    }

    // Each decoded frame's delay from its sending (10 ms a frame), by the time it was decoded.
    int64_t DelayMs(size_t i) const
    {
        return decoder.decodedAtMs[i] - static_cast<int64_t>(decoder.decoded[i]) * 10;
    }
};

// A fixed pseudo-random sequence in [0, 1).
struct Lcg
{
    uint32_t state = 12345;
    double operator()()
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    }
};

TEST(PlayoutBuffer, ADelaySpikePlaysEveryHeldFrameAndTheDelayComesBackByPlayingFaster)
{
    // Every 10 s the network holds the packets for 300 ms and then lets them all through at once; in
    // continuous speech, and in words of 0.7 s with pauses of 0.26 s (where the playout leaves the
    // time-scaling and leaves out quiet frames while it catches up).
    constexpr int64_t kLengthMs = 40000;
    for (const bool pauses : {false, true}) {
        SCOPED_TRACE(pauses ? "words and pauses" : "continuous speech");
        std::vector<bool> quiet(kLengthMs / 10);
        for (size_t k = 0; pauses && k < quiet.size(); ++k)
            quiet[k] = k % 96 >= 70;
        std::vector<Packet> packets;
        for (uint32_t j = 0; j < kLengthMs / 20; ++j) {
            const int64_t sent = 20 * static_cast<int64_t>(j);
            int64_t arrival = sent + kTransitMs;
            const int64_t inCycle = sent % 10000;
            if (sent >= 10000 && inCycle >= 5000 && inCycle < 5300)
                arrival = sent - inCycle + 5300 + kTransitMs; // held to the end of the spike
            packets.push_back({arrival, 2 * j});
        }
        Arrivals run;
        run.Play(packets, kLengthMs + 1000, quiet);

        const auto &decoded = run.decoder.decoded;
        ASSERT_FALSE(decoded.empty());
        // Every frame once, in order: none skipped, none too late.
        for (size_t i = 1; i < decoded.size(); ++i)
            ASSERT_EQ(decoded[i], decoded[i - 1] + 1) << "at frame " << decoded[i - 1];
        EXPECT_EQ(decoded.front(), 0u);
        EXPECT_GE(decoded.back(), static_cast<uint32_t>(kLengthMs / 10 - 20));
        const auto figures = run.playout.Figures();
        EXPECT_EQ(figures.late + figures.stale, 0u);
        // So no frame was lost: the decoder goes on from the frame before each hold, as if it had not been.
        EXPECT_EQ(run.decoder.lostFrames, 0);

        // The delay before each spike, and 5 s after it.
        auto medianDelay = [&](int64_t fromMs, int64_t toMs) {
            std::vector<int64_t> d;
            for (size_t i = 0; i < decoded.size(); ++i)
                if (run.decoder.decodedAtMs[i] >= fromMs && run.decoder.decodedAtMs[i] < toMs)
                    d.push_back(run.DelayMs(i));
            std::sort(d.begin(), d.end());
            return d.empty() ? int64_t{-1} : d[d.size() / 2];
        };
        for (int64_t spike = 15000; spike < kLengthMs; spike += 10000) {
            const int64_t before = medianDelay(spike - 2000, spike);
            const int64_t during = medianDelay(spike + 300, spike + 500);
            const int64_t after = medianDelay(spike + 5000, spike + 5500);
            std::printf("spike at %lld ms: delay %lld ms before, %lld just after, %lld 5 s after\n",
                        static_cast<long long>(spike), static_cast<long long>(before),
                        static_cast<long long>(during), static_cast<long long>(after));
            EXPECT_GT(during, before + 200); // the held frames were played, late
            EXPECT_LE(after, before + 10);
        }
        // The tone breaks only where the hold ends (the concealment meets the held frames), nowhere else.
        for (int64_t at : run.Breaks()) {
            const int64_t inCycle = at % 10000;
            EXPECT_TRUE(at >= 10000 && inCycle >= 5000 && inCycle < 5400) << "a break at " << at << " ms";
        }
        EXPECT_GT(figures.faster, 0u);
    }
}

TEST(PlayoutBuffer, LostPacketsAreConcealedAndTheDecoderIsToldOfExactlyThemInTheirPlace)
{
    // 5 % of the packets lost, one at a time or three in a row; the rest on time.
    Lcg random;
    std::vector<Packet> packets;
    std::vector<bool> arrived;
    for (uint32_t j = 0; j < 1500; ++j) {
        if (j > 10 && random() < 0.025) {
            const uint32_t run = random() < 0.5 ? 1 : 3;
            for (uint32_t r = 0; r < run && j < 1500; ++r, ++j)
                arrived.insert(arrived.end(), 2, false);
            --j;
            continue;
        }
        arrived.insert(arrived.end(), 2, true);
        packets.push_back({20 * static_cast<int64_t>(j) + kTransitMs, 2 * j});
    }
    Arrivals run;
    run.Play(packets, 30000);

    // Every frame that came is played, in order; before each, the decoder hears of the frames that did
    // not come since the one before it: it conceals them in their place, as the codec's limit does.
    const auto &decoded = run.decoder.decoded;
    std::vector<uint32_t> expected;
    for (uint32_t k = 0; k < arrived.size(); ++k)
        if (arrived[k])
            expected.push_back(k);
    ASSERT_GT(decoded.size(), expected.size() - 4);
    expected.resize(decoded.size());
    ASSERT_EQ(decoded, expected);
    run.decoder.lostBefore.resize(decoded.size());
    for (size_t i = 1; i < decoded.size(); ++i)
        EXPECT_EQ(run.decoder.lostBefore[i], static_cast<int>(decoded[i] - decoded[i - 1] - 1))
            << "before frame " << decoded[i];
    EXPECT_GT(run.decoder.lostFrames, 100);
}

TEST(PlayoutBuffer, ALongerHoldIsDroppedInOneStretchTooLateToCatchUpWith)
{
    // A 1.5 s hold: what it held is more than the playout could catch up with in a few seconds.
    std::vector<Packet> packets;
    for (uint32_t j = 0; j < 500; ++j) {
        const int64_t sent = 20 * static_cast<int64_t>(j);
        const int64_t arrival = sent >= 4000 && sent < 5500 ? 5500 + kTransitMs : sent + kTransitMs;
        packets.push_back({arrival, 2 * j});
    }
    Arrivals run;
    run.Play(packets, 11000);
    const auto &decoded = run.decoder.decoded;
    // In order, and one gap at most: the dropped stretch.
    int gaps = 0;
    for (size_t i = 1; i < decoded.size(); ++i) {
        ASSERT_GT(decoded[i], decoded[i - 1]);
        gaps += decoded[i] != decoded[i - 1] + 1;
    }
    EXPECT_EQ(gaps, 1);
    EXPECT_GT(run.playout.Figures().stale, 0u);
    // Right after it the delay is the one before.
    for (size_t i = 0; i < decoded.size(); ++i) {
        if (run.decoder.decodedAtMs[i] >= 6000 && run.decoder.decodedAtMs[i] < 6500) {
            EXPECT_LE(run.DelayMs(i), run.DelayMs(100) + 10) << "frame " << decoded[i];
        }
    }
}

TEST(PlayoutBuffer, AJitterWhoseSpreadGrowsAndShrinksMovesTheDelaySmoothly)
{
    // Talk spurts of 1.2 s and pauses of 0.4 s; the extra delay of each packet is random up to a spread
    // that grows from 0 to 60 ms over 20 s, stays 15 s, and shrinks again over 20 s.
    constexpr int64_t kLengthMs = 90000;
    std::vector<bool> quiet(kLengthMs / 10);
    for (size_t k = 0; k < quiet.size(); ++k)
        quiet[k] = k % 160 >= 120;
    auto spreadAt = [](int64_t t) -> double {
        if (t < 10000)
            return 0;
        if (t < 30000)
            return 60.0 * static_cast<double>(t - 10000) / 20000;
        if (t < 45000)
            return 60;
        if (t < 65000)
            return 60.0 * static_cast<double>(65000 - t) / 20000;
        return 0;
    };
    Lcg random;
    std::vector<Packet> packets;
    std::vector<double> extra;
    for (uint32_t j = 0; j < kLengthMs / 20; ++j) {
        const int64_t sent = 20 * static_cast<int64_t>(j);
        const double e = spreadAt(sent) * random();
        extra.push_back(e);
        packets.push_back({sent + kTransitMs + static_cast<int64_t>(e), 2 * j});
    }
    Arrivals run;
    run.Play(packets, kLengthMs + 500, quiet);

    // No break of the tone anywhere inside speech: the delay moved by time-scaling and quiet frames only.
    const auto breaks = run.Breaks();
    EXPECT_TRUE(breaks.empty()) << breaks.size() << " breaks, the first at " << breaks.front() << " ms";
    const auto figures = run.playout.Figures();
    const size_t frames = kLengthMs / 10;
    std::printf(
        "late %llu of %zu frames; %llu periods faster, %llu slower, %llu quiet left out, %llu repeated\n",
        static_cast<unsigned long long>(figures.late), frames,
        static_cast<unsigned long long>(figures.faster), static_cast<unsigned long long>(figures.slower),
        static_cast<unsigned long long>(figures.quietLeftOut),
        static_cast<unsigned long long>(figures.quietRepeated));
    EXPECT_LE(figures.late, frames / 100);
    EXPECT_GT(figures.slower + figures.quietRepeated, 0u);
    EXPECT_GT(figures.faster + figures.quietLeftOut, 0u);

    // Where the spread stays at 60 ms the delay is about what it needs (the 95th percentile of the
    // extra delay, 57 ms, and 20 ms), and once it has shrunk it is back near the clean delay.
    auto delayBetween = [&](int64_t fromMs, int64_t toMs) {
        std::vector<int64_t> d;
        for (size_t i = 0; i < run.decoder.decoded.size(); ++i)
            if (run.decoder.decodedAtMs[i] >= fromMs && run.decoder.decodedAtMs[i] < toMs)
                d.push_back(run.DelayMs(i));
        std::sort(d.begin(), d.end());
        return d[d.size() / 2];
    };
    const int64_t clean = delayBetween(5000, 10000);
    const int64_t wide = delayBetween(35000, 45000);
    const int64_t shrunk = delayBetween(85000, 90000);
    std::printf("delay: %lld ms clean, %lld ms with a 60 ms spread, %lld ms after it\n",
                static_cast<long long>(clean), static_cast<long long>(wide), static_cast<long long>(shrunk));
    EXPECT_GE(wide, clean + 40);
    EXPECT_LE(wide, clean + 57 + 20);
    EXPECT_LE(shrunk, clean + 10);
}

TEST(PlayoutBuffer, OnASteadyLineEachFramePlaysInTheFirstPeriodAfterItsPacketCame)
{
    // No jitter: the least delay the playout can have is a packet's first frame in the first period
    // asked for after it came (its second frame in the next), and nothing needs more. For packets that
    // come at every point between two periods (each 10 ms, or two at once each 20 ms as a sound server
    // device asks for them); talk spurts of 1.2 s and pauses of 0.4 s from the start, as a call begins.
    // And once more with three packets 6 ms late at 4 s (the delay grows for them), and once with a
    // 300 ms hold at 4 s (the network held the packets and then let them through at once), after which
    // the line is steady again and the delay is to come back to the least.
    constexpr int64_t kLengthMs = 16000;
    std::vector<bool> quiet(kLengthMs / 10);
    for (size_t k = 0; k < quiet.size(); ++k)
        quiet[k] = k % 160 >= 120;
    enum Event
    {
        kNone,
        kLateFew,
        kHold
    };
    for (const Event event : {kNone, kLateFew, kHold}) {
        const bool lateFew = event != kNone;
        for (const bool paired : {false, true}) {
            for (const int64_t transitMs : {1, 4, 7, 9, 10, 11, 14, 17, 19, 20}) {
                std::vector<Packet> packets;
                for (uint32_t j = 0; j < kLengthMs / 20; ++j) {
                    const int64_t sent = 20 * static_cast<int64_t>(j);
                    int64_t arrival = sent + transitMs;
                    if (event == kLateFew && (sent == 4000 || sent == 4300 || sent == 4600))
                        arrival += 6;
                    if (event == kHold && sent >= 4000 && sent < 4300)
                        arrival = 4300 + transitMs;
                    packets.push_back({arrival, 2 * j});
                }
                Arrivals run;
                run.Play(packets, kLengthMs - 200, quiet, paired); // ends inside the stream
                const auto &d = run.decoder;
                ASSERT_FALSE(d.decoded.empty());
                int extra = 0, most = 0;
                for (size_t i = 0; i < d.decoded.size(); ++i) {
                    const int64_t came = packets[d.decoded[i] / 2].arrivalMs;
                    if (came < (lateFew ? 12000 : 3000))
                        continue; // settling
                    // The first period asked for at or after its packet came (a packet that comes as a
                    // period is asked for is put first), and the frame's place in the packet.
                    const auto first = std::lower_bound(run.periodAtMs.begin(), run.periodAtMs.end(), came);
                    const int64_t least = (first - run.periodAtMs.begin()) + d.decoded[i] % 2;
                    const int64_t waited = d.decodedInPeriod[i] - least;
                    extra += waited != 0;
                    most = std::max(most, static_cast<int>(waited));
                }
                EXPECT_EQ(extra, 0) << (paired ? "paired" : "single") << " periods, transit " << transitMs
                                    << " ms"
                                    << (event == kLateFew ? ", after three late packets"
                                        : event == kHold  ? ", after a hold"
                                                          : "")
                                    << ": frames played later than they could be, up to " << most
                                    << " periods";
                // Nor is any of it held in the time-scaling (the delay counts what it holds): the
                // delay at the end (the stream still coming) is less than a period above the target.
                const auto figures = run.playout.Figures();
                EXPECT_LT(figures.delayMs, figures.targetMs + 10) << "transit " << transitMs << " ms";
                EXPECT_LE(figures.late, event == kLateFew ? 6u : 0u);
            }
        }
    }
}

TEST(PlayoutBuffer, ADuplicateAndAReorderedPacketPlayOnceAndInOrder)
{
    std::vector<Packet> packets;
    for (uint32_t j = 0; j < 100; ++j)
        packets.push_back({20 * static_cast<int64_t>(j) + kTransitMs, 2 * j});
    packets[30].arrivalMs += 25;                          // comes after the next one
    packets.push_back({packets[50].arrivalMs + 3, 100});  // packet 50 once more
    packets.push_back({packets[60].arrivalMs + 40, 120}); // packet 60 once more, later
    Arrivals run;
    run.Play(packets, 2100);
    const auto &decoded = run.decoder.decoded;
    ASSERT_EQ(decoded.size(), 200u);
    for (size_t i = 0; i < decoded.size(); ++i)
        EXPECT_EQ(decoded[i], i);
    const auto figures = run.playout.Figures();
    EXPECT_EQ(figures.duplicates, 4u); // two frames each
    EXPECT_EQ(figures.late, 0u);
    for (int64_t at : run.decoder.concealedAtMs)
        EXPECT_GT(at, run.decoder.decodedAtMs.back()); // only once the stream has ended
}

} // namespace
