#include "resampler.h"

#include <speex/speex_resampler.h>

#include <cstring>

namespace voe {

namespace {
// Quality 3 is the speex default for voice: a short filter (a few ms of delay) with a clean pass band.
constexpr int kQuality = 3;
} // namespace

Resampler::Resampler(int inRateHz, int outRateHz)
{
    int err = 0;
    state_ = speex_resampler_init(1, static_cast<spx_uint32_t>(inRateHz),
                                  static_cast<spx_uint32_t>(outRateHz), kQuality, &err);
}

Resampler::~Resampler()
{
    if (state_ != nullptr)
        speex_resampler_destroy(state_);
}

void Resampler::Process(const int16_t *in, size_t inCount, int16_t *out, size_t outCount)
{
    if (state_ == nullptr) {
        std::memset(out, 0, outCount * sizeof(int16_t));
        return;
    }
    spx_uint32_t inLen = static_cast<spx_uint32_t>(inCount);
    spx_uint32_t outLen = static_cast<spx_uint32_t>(outCount);
    speex_resampler_process_int(state_, 0, in, &inLen, out, &outLen);
    if (outLen < outCount)
        std::memset(out + outLen, 0, (outCount - outLen) * sizeof(int16_t));
}

void Resampler::Reset()
{
    if (state_ != nullptr)
        speex_resampler_reset_mem(state_);
}

} // namespace voe
