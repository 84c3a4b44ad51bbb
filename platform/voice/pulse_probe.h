// Whether a PulseAudio (or PipeWire) sound server is there.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

namespace voe {

// Without connecting or loading the server's library: a socket where the library would look for one
// (or a network server named by PULSE_SERVER).
bool SoundServerMayAnswer();
// One short connection, no stream.
bool PulseServerAnswers();

} // namespace voe
