// How loud a stretch of 16-bit PCM is.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace voe {

// Every sample of the `count` from `samples` below `peak` in magnitude (true for none).
inline bool PeakBelow(const int16_t *samples, size_t count, int peak)
{
    return std::all_of(samples, samples + count, [peak](int16_t x) { return std::abs(int{x}) < peak; });
}

} // namespace voe
