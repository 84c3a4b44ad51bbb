// Mixing two raw 16 kHz 16-bit PCM recordings into one L16 16 kHz mono WAV file.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

namespace voe {

// 0, or -1 with `error` set (VE_BAD_FILE) when an input or the output cannot be opened or the output
// cannot be written whole. `fileError` is then the errno when the output could not be made or written
// (it is removed), 0 otherwise. The output holds whole 10 ms frames up to the end of the shorter input, each
// sample the saturated sum.
int MixPcmFilesToWav(const char *firstPath, const char *secondPath, const char *outPath, int &error,
                     int &fileError);

} // namespace voe
