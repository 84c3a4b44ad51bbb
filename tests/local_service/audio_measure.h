// Measures of decoded audio for the tests of the local service's media: the level, and how much of the
// power lies at one frequency.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio_measure {

inline double Rms(const std::vector<int16_t> &samples)
{
    double sum = 0;
    for (int16_t x : samples)
        sum += double(x) * x;
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

// Share of the power of `samples` (at `rate` Hz) that lies at `hz`: Goertzel over blocks of 20 ms, so
// that a frequency a little off or a phase step of the codec costs little, summed over the blocks.
inline double ShareAt(const std::vector<int16_t> &samples, double hz, int rate)
{
    const size_t block = static_cast<size_t>(rate / 50);
    const double w = 2.0 * M_PI * hz / rate, c = 2.0 * std::cos(w);
    double at = 0, total = 0;
    for (size_t start = 0; start + block <= samples.size(); start += block) {
        double s1 = 0, s2 = 0;
        for (size_t i = start; i < start + block; ++i) {
            const double v = samples[i] + c * s1 - s2;
            s2 = s1;
            s1 = v;
            total += double(samples[i]) * samples[i];
        }
        at += 2.0 * (s1 * s1 + s2 * s2 - c * s1 * s2) / block;
    }
    return total > 0 ? at / total : 0.0;
}

} // namespace audio_measure
