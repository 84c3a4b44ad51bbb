// Whether a PulseAudio (or PipeWire) sound server is there.
#pragma once

namespace voe {

// Without connecting or loading the server's library: a socket where the library would look for one
// (or a network server named by PULSE_SERVER).
bool SoundServerMayAnswer();
// One short connection, no stream.
bool PulseServerAnswers();

} // namespace voe
