// The rate the engine works at between the device and the coder.
//
// The only codec is G.729, which carries 0-4 kHz: echo cancelling, suppressing noise, mixing and
// recording at 16 kHz would process a band that the coder throws away, at about twice the cost. So the
// engine mixes, processes and codes 8 kHz; the device side stays 16 kHz, with one resampler each way
// (capture 16 -> 8 kHz, playout 8 -> 16 kHz) in the engine.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstddef>

namespace voe {

constexpr int kInnerRateHz = 8000;
constexpr size_t kInnerFrameSamples = 80; // 10 ms, one G.729 frame

} // namespace voe
