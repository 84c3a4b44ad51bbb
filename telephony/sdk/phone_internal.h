// Internals of the phone SDK shared by its files (and by its unit tests): the queued event, the status and
// notice mappings, the queue, delivery, the threads and the voice wrappers.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <mutex>

#include "ua_core.h"

// Internal kinds produced by the status and notice mappings.
enum PhoneEventType
{
    PHONE_EV_READY = 0,
    PHONE_EV_REGISTERED = 1,
    PHONE_EV_UNREGISTERED = 2,
    PHONE_EV_REGISTER_FAILED = 3,
    PHONE_EV_INCOMING = 4,
    PHONE_EV_CALL_ENDED = 5,    // code 0 local end, 1 remote end, 2 media time-out
    PHONE_EV_CONNECTED = 6,     // code 0 incoming answered, 200 outgoing answered
    PHONE_EV_MEDIA_FLOWING = 7, // code 180
    PHONE_EV_RINGING = 8,
    PHONE_EV_CALL_FAILED = 9,
    PHONE_EV_NO_SOUND_DEVICE = 10,
    PHONE_EV_SOUND_DEVICE = 11,
};

enum
{
    PHONE_EVENT_TEXT_SIZE = 256,
    PHONE_STATUS_COPY_SIZE = 512
};

// One queued event; allocated by the producer, freed by the consumer after delivery.
struct PhoneEvent
{
    int type;
    int code;
    char text[PHONE_EVENT_TEXT_SIZE];
};

// ---- the SDK's one core and its lock ----
UaCore *phone_core(void);
// The SDK lock: over the SIP core and the voice media; always taken before the SIP stack lock and the
// event-queue mutex, never held while the user interface's callback runs.
std::mutex &phone_sdk_lock(void);

// ---- status texts and voice notices to events (events.cpp) ----
void phone_status_to_event(UaCore *core, const char *text, int code);
void phone_voice_notice(int kind, int state, const char *text);
int phone_queue_event(int type, const char *text, int code);

// ---- the event queue ----
// Appends under the queue mutex; -1 for a null event. An event 7 is dropped (and freed) while another one
// is still queued: one per received RTP packet would otherwise grow the queue without bound.
int core_event_add(PhoneEvent *event);
// Unlinks the given event and frees it under the queue mutex; -1 for a null event.
int core_event_remove(PhoneEvent *event);
// The first queued event (still queued), or null.
PhoneEvent *core_event_first(void);
int phone_queue_size(void);
// Waits at most `milliseconds` (without a limit when negative) until an event is queued or
// phone_queue_wake is called; true when an event is queued.
bool phone_queue_wait(int milliseconds);
void phone_queue_wake(void);
// Frees every queued event; with `close` set, later events are dropped until phone_queue_open().
void phone_queue_clear(bool close);
void phone_queue_open(void);

// ---- delivery (delivery.cpp) ----
typedef void (*PhoneEventHandler)(int type, const char *text, int code, void *user_data);
void phone_set_event_handler(PhoneEventHandler handler, void *user_data);
void phone_deliver_event(int type, const char *text, int code, void *user_data);
// One step of the event thread: the first event is delivered without any lock held, then removed.
void phone_pump_event(void);
int phone_last_state(void);
void phone_set_last_state(int state); // for tests
// True when an event 7 delivered now would reach no callback (a connected call, delivery by
// phone_deliver_event). Only meaningful with the queue empty: a queued event may still change the state.
bool phone_media_event_unseen(void);

// ---- start and stop (threads.cpp) ----
int phone_start(const char *platform, const char *brand_id, const char *client_version);
void phone_stop(void);
// Brings the iterate thread back to its 10 ms cycle at once (after a call into the core).
void phone_iterate_kick(void);
// True on the SDK's own iterate or event thread.
bool phone_on_sdk_thread(void);

// ---- user-agent parts and the account (sdk.cpp) ----
void set_user_agent_parts(const char *platform, const char *brand_id, const char *client_version);
struct PhoneUserAgentParts
{
    const char *platform;
    const char *brand_id;
    const char *client_version;
    const char *sdk_version;
    const char *brand_tag;
    const char *second_tag;
};
PhoneUserAgentParts phone_user_agent_parts(void);
int phone_account_setup(const char *server, const char *name, const char *user, const char *userid,
                        const char *password, const char *host, int unused, int enable_register);

// ---- the voice wrappers (voice_wrappers.cpp) ----
int voe_is_running(void);
int voe_init(void);
int voe_shutdown(void);
int voe_register_notice_callback(void (*listener)(int kind, int state, const char *text));
int voe_get_version(char *buffer);
int voe_send_dtmf(char digit);
int voe_record_start(const char *path);
int voe_record_stop(void);
int voe_codec_supported(const char *name);
