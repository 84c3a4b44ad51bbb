// Engine-internal G.729 helper: packet-loss concealment through the decoder's erasure flag.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstdint>

namespace voe {

// One concealed 10 ms frame (80 samples) from the process-wide decoder; -1 (silence) without one.
int G729DecodeErasure(int16_t *out);

} // namespace voe
