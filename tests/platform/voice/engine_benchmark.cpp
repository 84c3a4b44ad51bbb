// Cost of the engine per 10 ms: one call with both directions (the channel's packets come straight
// back into it), echo cancellation, noise suppression (sent and received), gain control, G.729 coding,
// jitter buffer and resampling; and the G.729 coder alone.
#include <benchmark/benchmark.h>

#include <random>

#include "voe/g729.h"
#include "voice_test_support.h"

namespace {

class SelfLoop : public voe::Transport
{
  public:
    voe::VoENetwork *net = nullptr;
    int SendPacket(int ch, const void *data, size_t len) override
    {
        net->ReceivedRTPPacket(ch, data, len);
        return 0;
    }
    int SendRTCPPacket(int ch, const void *data, size_t len) override
    {
        net->ReceivedRTCPPacket(ch, data, len);
        return 0;
    }
};

// A voice-like microphone: a sweeping tone with noise, made in advance (10 s, then repeated) so
// that making it is not measured.
struct VoiceLike
{
    std::vector<int16_t> samples;
    size_t at = 0;
    VoiceLike()
    {
        std::mt19937 rng{7};
        std::normal_distribution<double> noise{0, 300};
        double phase = 0;
        for (size_t i = 0; i < 160000; ++i) {
            const double f = 300 + 200 * std::sin(2 * M_PI * 3.0 * i / 16000);
            phase += 2 * M_PI * f / 16000;
            samples.push_back(static_cast<int16_t>(6000 * std::sin(phase) + noise(rng)));
        }
    }
    void operator()(int16_t *out, size_t n)
    {
        for (size_t i = 0; i < n; ++i, at = (at + 1) % samples.size())
            out[i] = samples[at];
    }
};

void BM_CallBothDirectionsPer10ms(benchmark::State &state)
{
    auto clock = std::make_shared<voe::FakeClock>();
    vt::TestEngine e{clock};
    VoiceLike voice;
    e.mic = std::ref(voice);
    SelfLoop loop;
    loop.net = e.net;
    const int ch = e.OpenChannel(loop);
    e.apm->SetRxNsStatus(ch, true, voe::kNsHighSuppression);
    e.base->StartReceive(ch);
    e.base->StartSend(ch);
    e.base->StartPlayout(ch);
    e.device->SetSpeakerSink(nullptr); // the speaker output is not kept
    e.device->Pump(100);
    for (auto _ : state) {
        e.device->Pump(1);
        clock->AdvanceMs(10);
    }
    state.SetLabel("one 10 ms period");
}
BENCHMARK(BM_CallBothDirectionsPer10ms)->Unit(benchmark::kMicrosecond);

void BM_G729EncodeAndDecode10ms(benchmark::State &state)
{
    G729EncoderCreate();
    G729DecoderCreate();
    vt::Sine sine{440, 8000, 8000};
    int16_t in[80], out[80];
    uint8_t bits[10];
    for (auto _ : state) {
        sine(in, 80);
        G729Encode(in, 80, bits);
        G729Decode(bits, 10, out);
        benchmark::DoNotOptimize(out);
    }
    G729EncoderFree();
    G729DecoderFree();
}
BENCHMARK(BM_G729EncodeAndDecode10ms)->Unit(benchmark::kMicrosecond);

} // namespace
