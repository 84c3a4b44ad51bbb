// The flat voice interface: the only way in which the SIP core and the SDK reach the voice media.
// Every function is called under the SDK lock; listeners are called on voice engine threads.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

// Kinds and states of the voice events handed to the listeners.
enum
{
    VOICE_EVENT_RTP_TIMEOUT = 0,  // no RTP received for the packet time-out (state 0)
    VOICE_EVENT_NET_CHANGED = 1,  // network change (never raised)
    VOICE_EVENT_RTP_RECEIVED = 2, // an RTP packet arrived (state 4)
    // The call's sound started without a sound device (state 0).
    VOICE_EVENT_NO_SOUND_DEVICE = 3,
    // A line on the call's sound: which sound server and devices it got, that it lost them, that they
    // came back (state 0).
    VOICE_EVENT_SOUND_DEVICE = 4,
};

// Engine states given by voice_get_state.
enum
{
    VOICE_STATE_NONE = 0,
    VOICE_STATE_INITIALISED = 1,
    VOICE_STATE_SOUND_STOPPED = 2,
    VOICE_STATE_SOUND_STARTED = 3,
};

enum
{
    VOICE_MAX_LISTENERS = 10
};
enum
{
    VOICE_LOCAL_RTP_PORT = 15004
}; // RTCP uses the next port

typedef void (*VoiceEventCallback)(int kind, int state, const char *text);

// The start record of a call's media.
struct SoundStartInfo
{
    int payload;          // RTP payload number of the send codec
    char remote_addr[32]; // remote IPv4 address text
    int remote_port;      // remote RTP port (RTCP on the next one)
};

int voice_init(void);
int voice_destroy(void);
int voice_callback_register(VoiceEventCallback listener);
void voice_event_dispatch(int kind, int state, const char *text);
int voice_codec_supported(const char *text, int by_number);
int voice_get_state(void);
int voice_get_version(char *buffer);
int voice_send_DTMF(char digit);
int voice_record_start(const char *wav_path);
// Conductor::StopRecordingCall's result (above 0: the errno of a recording that could not be written).
int voice_record_stop(void);
int voice_sound_started(void);
int voice_start_sound(const SoundStartInfo *info);
int voice_stop_sound(void);
