// Engine-internal G.729 helpers: the playout's decoding and packet-loss concealment through the decoder's
// erasure flag.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstdint>

namespace voe {

// A 10-byte frame into 80 samples by the process-wide decoder, and by the concealing decoder beside it,
// which so follows the speech; -1 (silence) without a decoder.
int G729DecodeFollowed(const uint8_t *frame, int16_t *out);
// A lost frame concealed by the process-wide decoder (80 samples); -1 (silence) without one.
int G729DecodeErasure(int16_t *out);
// A period with nothing to play, concealed by the concealing decoder alone (80 samples): the
// process-wide decoder stays at the last frame it decoded. -1 (silence) without a decoder.
int G729ConcealApart(int16_t *out);

} // namespace voe
