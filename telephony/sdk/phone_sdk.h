// The phone SDK: the one door between the desktop client and the telephony
// engine. Flat functions, one event callback, two worker threads (core cycle
// and event delivery) and one event queue, all owned here.
#pragma once

extern "C" {

// ev_type values handed to the callback.
enum SpEventType
{
    SP_EV_READY = 0,      // SDK ready (once, after SP_init)
    SP_EV_REGISTER = 1,   // registration result (ev_state 1 success, 0 failure)
    SP_EV_UNREGISTER = 2, // unregistered
    SP_EV_CALL = 3,       // outgoing call progress (ev_state 3 ringing, 4 answered, 1 failed)
    SP_EV_INCOMING = 4,   // an incoming call rings
    SP_EV_CALL_END = 5,   // the call ended
    SP_EV_ANSWERED = 6,   // an incoming call was answered
    // The call runs without a sound device: silence goes out, nothing is played.
    SP_EV_NO_SOUND_DEVICE = 7,
    // A line on the call's sound for the log: the sound server and devices it got, lost or got back.
    // The state stays.
    SP_EV_SOUND_DEVICE = 8,
};

// ev_state values handed to the callback.
enum SpEventState
{
    SP_ST_IDLE = 0,
    SP_ST_DONE = 1,
    SP_ST_INCOMING = 2,
    SP_ST_RINGING = 3,
    SP_ST_CONNECTED = 4,
};

// Called on the SDK event thread only, one event at a time, in queue order.
// `something` is the status or notice text, `pinstance` the caller's display
// name for SP_EV_INCOMING and null otherwise. Pointers live for the call only.
// The callback may call SP_ functions.
typedef void (*SP_EventCallback)(int ev_type, int ev_state, const char *something, int code, void *pinstance);

int SP_callback_register(SP_EventCallback callback);
int SP_init(const char *platform, const char *brandId, const char *clientVersion);
int SP_get_version(char *buffer);
int SP_register(const char *server, const char *user, const char *password, const char *displayName,
                unsigned char enableRegister);
int SP_unregister(void);
int SP_request_call(const char *number);
int SP_hangup_call(void);
int SP_send_DTMF(char digit);
int SP_record_start(const char *path);
// 0, -1, or the errno (above 0) of a recording file that could not be made or written completely (a
// full disk, a read-only folder): nothing of that recording is kept.
int SP_record_stop(void);
int SP_destroy(void);

} // extern "C"
