// The engine's capture processing offline, for the voice benchmark (scripts/voice_bench.sh):
//   voice_bench_process <in 8 kHz s16le raw> <out raw>
// The speech through the engine's own echo canceller, noise suppressor and gain control, set as a call
// sets them (noise suppression high, acoustic echo cancellation, adaptive gain control; the sound
// server device's 80 ms stream delay) with a silent far end: what the processing alone makes of the
// speech, with no call, no device and no machine load. Coded with G.729 afterwards (voice_bench_codec
// code), it is the benchmark's "processing + G.729 alone" column.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "audio_processor.h"
#include "inner_rate.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <in 8 kHz s16le raw> <out raw>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr size_t kFrame = voe::kInnerFrameSamples;
    std::vector<int16_t> audio((bytes.size() / 2 + kFrame - 1) / kFrame * kFrame, 0);
    for (size_t i = 0; i < bytes.size() / 2; ++i)
        audio[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (bytes[2 * i + 1] << 8));
    voe::CaptureProcessor processing;
    if (processing.SetNs(true, voe::kNsHighSuppression) != 0 || processing.SetEc(true, voe::kEcAec) != 0 ||
        processing.SetAgc(true, voe::kAgcAdaptiveAnalog) != 0 || !processing.Prepare()) {
        std::fprintf(stderr, "the capture processing could not be made\n");
        return 1;
    }
    processing.SetStreamDelayMs(80);
    const int16_t silence[kFrame] = {};
    for (size_t i = 0; i < audio.size(); i += kFrame) {
        processing.AnalyzePlayout(silence, kFrame);
        processing.ProcessCapture(audio.data() + i, kFrame);
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char *>(audio.data()), std::streamsize(audio.size() * 2));
    return out ? 0 : 1;
}
