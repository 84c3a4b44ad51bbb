// The flat voice interface over the Conductor.
#include "voice.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "conductor.h"

namespace {

// Null until voice_init succeeds; the functions below test it before they use the engine.
Conductor *g_conductor = nullptr; // the interface's copy of the instance
// Atomic slots let engine threads dispatch events while a listener is being registered, without a
// lock.
std::atomic<VoiceEventCallback> g_listeners[VOICE_MAX_LISTENERS];

} // namespace

// Each successful call takes one reference on the Conductor, so it needs its own voice_destroy.
int voice_init(void)
{
    Conductor *conductor = Conductor::GetInstance();
    if (conductor == nullptr)
        return -1;
    g_conductor = conductor;
    Conductor::SetEventCallback(voice_event_dispatch);
    return 0;
}

int voice_destroy(void)
{
    Conductor::Release();
    // Only the last release brings the state to none. Until then the pointer must stay, as other
    // users still hold references.
    if (Conductor::GetState() == VOICE_STATE_NONE)
        g_conductor = nullptr;
    return 0;
}

int voice_callback_register(VoiceEventCallback listener)
{
    if (listener == nullptr)
        return -1;
    for (auto &entry : g_listeners) {
        // A failed exchange overwrites this variable with the listener it found, so it has to be
        // null again for each slot. Duplicates are not looked for: a listener registered twice is
        // called twice per event.
        VoiceEventCallback empty = nullptr;
        if (entry.compare_exchange_strong(empty, listener))
            break;
    }
    return 0;
}

void voice_event_dispatch(int kind, int state, const char *text)
{
    for (auto &entry : g_listeners) {
        // Loaded once, so that the null test and the call use the same pointer.
        const VoiceEventCallback listener = entry.load();
        if (listener != nullptr)
            listener(kind, state, text);
    }
}

int voice_codec_supported(const char *text, int by_number)
{
    if (g_conductor == nullptr)
        return -1;
    if (text == nullptr)
        return 0;
    if (by_number == 0)
        return g_conductor->IsSupportedCodecName(text) ? 1 : 0;
    // Here the text is a decimal payload number: "8" asks for payload 8.
    return g_conductor->IsSupportedCodecPayload(std::atoi(text)) ? 1 : 0;
}

int voice_get_state(void)
{
    return g_conductor == nullptr ? 0 : Conductor::GetState();
}

int voice_get_version(char *buffer)
{
    // The bound is fixed at 32, so the caller's buffer should have that many bytes.
    if (buffer != nullptr)
        std::snprintf(buffer, 32, "%s", "q_v1.2.0");
    return 0;
}

int voice_send_DTMF(char digit)
{
    return g_conductor == nullptr ? -1 : g_conductor->SendDTMF(digit);
}

int voice_record_start(const char *wav_path)
{
    if (g_conductor == nullptr)
        return -1;
    const int result = g_conductor->StartRecordingCall(wav_path);
    // Marked even when the start failed: stopping the sound then still stops and cleans up.
    g_conductor->SetRecording(true);
    return result;
}

int voice_record_stop(void)
{
    if (g_conductor == nullptr)
        return -1;
    const int result = g_conductor->StopRecordingCall();
    g_conductor->SetRecording(false);
    return result;
}

int voice_sound_started(void)
{
    return g_conductor != nullptr && g_conductor->IsSoundStarted() ? 1 : 0;
}

int voice_start_sound(const SoundStartInfo *info)
{
    if (info == nullptr)
        return -1;
    if (g_conductor == nullptr)
        return 0;
    // The record's address may fill all 32 characters without a terminator. The precision stops
    // the read there, and the extra byte leaves room for the terminator.
    char remote[sizeof info->remote_addr + 1];
    std::snprintf(remote, sizeof remote, "%.*s", static_cast<int>(sizeof info->remote_addr),
                  info->remote_addr);
    return g_conductor->StartSound(info->payload, VOICE_LOCAL_RTP_PORT, remote, info->remote_port) == 0 ? 0
                                                                                                        : -1;
}

int voice_stop_sound(void)
{
    if (g_conductor != nullptr)
        g_conductor->StopSound();
    return 0;
}
