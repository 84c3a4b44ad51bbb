// libsndfile, loaded at the first WAV file the engine writes or reads (a recording's end, the file
// device of the tests): registering and calling need none of it nor its codec libraries.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <sndfile.h>

#include "lazy_library.h"

namespace voe {

#define PL_SNDFILE_FUNCTIONS(X) X(sf_open) X(sf_close) X(sf_read_short) X(sf_write_short) X(sf_write_sync)

struct SndfileLibrary
{
    PL_SNDFILE_FUNCTIONS(PL_LIBRARY_MEMBER)
};

// The library's functions, or null when it cannot be loaded. Loaded once and kept.
const SndfileLibrary *LoadSndfile();

} // namespace voe
