// bcg729, loaded when the first G.729 coder is made (a call's channel), not at the program's start.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include "lazy_library.h"

namespace voe {

#define PL_BCG729_FUNCTIONS(X)                                                                               \
    X(initBcg729EncoderChannel)                                                                              \
    X(closeBcg729EncoderChannel)                                                                             \
    X(bcg729Encoder)                                                                                         \
    X(initBcg729DecoderChannel)                                                                              \
    X(closeBcg729DecoderChannel)                                                                             \
    X(bcg729Decoder)

struct Bcg729Library
{
    PL_BCG729_FUNCTIONS(PL_LIBRARY_MEMBER)
};

// The library's functions, or null when it cannot be loaded. Loaded once and kept.
const Bcg729Library *LoadBcg729();

} // namespace voe
