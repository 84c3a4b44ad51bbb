// What the default device asks before it opens a stream: whether a sound server answers and whether
// there are sound cards.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

namespace voe {

// How long a sound server may take to accept the connection of PulseServerAnswers.
constexpr int kPulseProbeTimeoutMs = 1000;

// One short connection to the PulseAudio (or PipeWire) server, no stream: true when it is accepted
// within kPulseProbeTimeoutMs. The server's own client library finds it (PULSE_SERVER, PULSE_RUNTIME_PATH,
// XDG_RUNTIME_DIR, client.conf and the X display's property all count) and is loaded for it.
bool PulseServerAnswers();

// Sound card nodes for capture and playback under /dev/snd (nothing is opened).
bool SoundCardsPresent();

} // namespace voe
