// Process-wide configuration used by VoiceEngine::Create: the clock and the audio device factory.
// The defaults are the system clock and PortAudio; tests install file devices and a FakeClock before
// the engine is created.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <functional>
#include <memory>

#include "voe/audio_device.h"
#include "voe/clock.h"

namespace voe {

struct EngineConfig
{
    std::shared_ptr<Clock> clock;                                // null: SystemClock
    std::function<std::unique_ptr<AudioDevice>()> deviceFactory; // null: PortAudio
};

void SetEngineConfig(EngineConfig config);
void ResetEngineConfig();
EngineConfig GetEngineConfig();

} // namespace voe
