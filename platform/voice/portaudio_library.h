// PortAudio, loaded when a stream first needs it: a client that talks to a sound server never maps it
// (nor ALSA and JACK behind it), which keeps its start-up and memory small.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <portaudio.h>

namespace voe {

struct PortAudioLibrary
{
    decltype(&Pa_Initialize) Initialize;
    decltype(&Pa_Terminate) Terminate;
    decltype(&Pa_GetErrorText) GetErrorText;
    decltype(&Pa_GetDeviceCount) GetDeviceCount;
    decltype(&Pa_GetDeviceInfo) GetDeviceInfo;
    decltype(&Pa_GetDefaultInputDevice) GetDefaultInputDevice;
    decltype(&Pa_GetDefaultOutputDevice) GetDefaultOutputDevice;
    decltype(&Pa_OpenStream) OpenStream;
    decltype(&Pa_StartStream) StartStream;
    decltype(&Pa_StopStream) StopStream;
    decltype(&Pa_CloseStream) CloseStream;
    decltype(&Pa_GetStreamInfo) GetStreamInfo;
};

// The library's functions, or null when it cannot be loaded. Loaded once and kept.
const PortAudioLibrary *LoadPortAudio();

} // namespace voe
