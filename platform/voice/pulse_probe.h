// Whether a PulseAudio (or PipeWire) sound server answers: one short connection, no stream.
#pragma once

namespace voe {

bool PulseServerAnswers();

} // namespace voe
