// Writes the G.729 tone loop that the local service plays to answered calls: one second of a 440 Hz
// tone, half a second on and half a second off, as 100 G.729 frames of 10 bytes, one frame per line in
// hexadecimal. The loop is encoded twice and the second pass kept, so that the coder's state at the
// loop's start is the one it has after a whole loop and the repetition plays without a click.
//
//   make_tone > ../tone_g729.hex
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" {
#include <bcg729/encoder.h>
}

namespace {

constexpr int kRate = 8000;
constexpr int kFrame = 80;    // samples in 10 ms
constexpr int kFrames = 100;  // one second
constexpr int kOnFrames = 50; // the tone's half
constexpr double kHz = 440.0;
constexpr double kAmplitude = 8000.0;
constexpr int kRamp = 40; // 5 ms fades at both ends of the tone

std::vector<int16_t> Loop()
{
    std::vector<int16_t> pcm(kFrames * kFrame, 0);
    const int on = kOnFrames * kFrame;
    for (int i = 0; i < on; ++i) {
        double gain = 1.0;
        if (i < kRamp)
            gain = double(i) / kRamp;
        else if (i >= on - kRamp)
            gain = double(on - 1 - i) / kRamp;
        pcm[i] = int16_t(std::lround(kAmplitude * gain * std::sin(2.0 * M_PI * kHz * i / kRate)));
    }
    return pcm;
}

} // namespace

int main()
{
    const std::vector<int16_t> pcm = Loop();
    bcg729EncoderChannelContextStruct *encoder = initBcg729EncoderChannel(0);
    if (encoder == nullptr)
        return 1;
    for (int pass = 0; pass < 2; ++pass) {
        for (int f = 0; f < kFrames; ++f) {
            uint8_t bits[10] = {};
            uint8_t length = 0;
            bcg729Encoder(encoder, &pcm[f * kFrame], bits, &length);
            if (pass == 0)
                continue;
            if (length != 10) {
                closeBcg729EncoderChannel(encoder);
                return 1;
            }
            for (uint8_t b : bits)
                std::printf("%02x", b);
            std::printf("\n");
        }
    }
    closeBcg729EncoderChannel(encoder);
    return 0;
}
