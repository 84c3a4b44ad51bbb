// Delivery of queued events to the user interface's callback, on the event thread.
#include <atomic>
#include <string.h>

#include "phone_internal.h"
#include "phone_sdk.h"
#include "ua_call.h"
#include "ua_log.h"
#include "ms_time.h"

extern std::atomic<SP_EventCallback> g_eventCallback;

namespace {

std::atomic<PhoneEventHandler> g_handler{nullptr};
void *g_handlerData = nullptr;
// Written by the event thread; read by the voice engine's receive thread (phone_media_event_unseen).
std::atomic<int> g_lastState{0};

// Failure codes handed on unchanged; any other becomes 530. 400 is a failure the core could not
// classify: it keeps its code, so that the user sees which answer ended the call.
bool passes_as_failure(int code)
{
    switch (code) {
    case 400:
    case 402:
    case 404:
    case 407:
    case 408:
    case 480:
    case 486:
    case 488:
    case 502:
    case 503:
    case 530:
        return true;
    default:
        return false;
    }
}

// The text between the first and the second double quote; empty with fewer than two.
void display_name(const char *text, char name[PHONE_EVENT_TEXT_SIZE])
{
    name[0] = '\0';
    const char *open = strchr(text, '"');
    if (!open)
        return;
    const char *close = strchr(open + 1, '"');
    if (!close)
        return;
    size_t length = (size_t)(close - open - 1);
    if (length >= PHONE_EVENT_TEXT_SIZE)
        length = PHONE_EVENT_TEXT_SIZE - 1;
    memcpy(name, open + 1, length);
    name[length] = '\0';
}

} // namespace

void phone_set_event_handler(PhoneEventHandler handler, void *user_data)
{
    g_handlerData = user_data;
    g_handler = handler;
}

bool phone_media_event_unseen(void)
{
    return g_handler.load() == phone_deliver_event && g_lastState.load() == SP_ST_CONNECTED;
}

int phone_last_state(void)
{
    return g_lastState;
}
void phone_set_last_state(int state)
{
    g_lastState = state;
}

void phone_deliver_event(int type, const char *text, int code, void *user_data)
{
    SP_EventCallback cb = g_eventCallback.load();
    if (!cb || type < 0 || type > PHONE_EV_SOUND_DEVICE)
        return;
    if (!text)
        text = "";
    switch (type) {
    case PHONE_EV_READY:
        cb(SP_EV_READY, SP_ST_IDLE, text, 200, user_data);
        g_lastState = SP_ST_IDLE;
        break;
    case PHONE_EV_REGISTERED:
        cb(SP_EV_REGISTER, SP_ST_DONE, text, code, user_data);
        g_lastState = SP_ST_DONE;
        break;
    case PHONE_EV_UNREGISTERED:
        cb(SP_EV_UNREGISTER, SP_ST_IDLE, text, code, user_data);
        g_lastState = SP_ST_IDLE;
        break;
    case PHONE_EV_REGISTER_FAILED:
        cb(SP_EV_REGISTER, SP_ST_IDLE, text, code, user_data);
        g_lastState = SP_ST_IDLE;
        break;
    case PHONE_EV_INCOMING: {
        char name[PHONE_EVENT_TEXT_SIZE];
        display_name(text, name);
        cb(SP_EV_INCOMING, SP_ST_INCOMING, text, 101, name);
        g_lastState = SP_ST_INCOMING;
        break;
    }
    case PHONE_EV_CALL_ENDED:
        cb(SP_EV_CALL_END, SP_ST_DONE, text, code, user_data);
        g_lastState = SP_ST_DONE;
        break;
    case PHONE_EV_CONNECTED:
        if (code == 0) {
            cb(SP_EV_ANSWERED, SP_ST_CONNECTED, text, 0, user_data);
        } else if (code == 200) {
            cb(SP_EV_CALL, SP_ST_CONNECTED, text, 200, user_data);
        }
        g_lastState = SP_ST_CONNECTED;
        break;
    case PHONE_EV_MEDIA_FLOWING:
    case PHONE_EV_RINGING:
        if (g_lastState == SP_ST_CONNECTED)
            break;
        cb(SP_EV_CALL, SP_ST_RINGING, text, code, user_data);
        g_lastState = SP_ST_RINGING;
        break;
    case PHONE_EV_CALL_FAILED:
        if (code == 487) {
            // a cancelled attempt: nothing reaches the user interface
        } else {
            cb(SP_EV_CALL, SP_ST_DONE, text, passes_as_failure(code) ? code : 530, user_data);
        }
        g_lastState = SP_ST_DONE;
        break;
    case PHONE_EV_NO_SOUND_DEVICE: // a notice about the call: its state stays
        cb(SP_EV_NO_SOUND_DEVICE, g_lastState, text, 0, user_data);
        break;
    case PHONE_EV_SOUND_DEVICE: // a line for the log: the state stays
        cb(SP_EV_SOUND_DEVICE, g_lastState, text, 0, user_data);
        break;
    }
}

void phone_pump_event(void)
{
    PhoneEvent *event = core_event_first();
    if (!event)
        return;
    if (const PhoneEventHandler handler = g_handler.load())
        handler(event->type, event->text, event->code, g_handlerData);
    if (event->type == PHONE_EV_CALL_ENDED && event->code == 2) {
        // No RTP for the engine's time-out: hang up by ourselves.
        ms_usleep(10000);
        {
            std::lock_guard<std::mutex> lock(phone_sdk_lock());
            ua_core_terminate_all_calls(phone_core());
        }
        ua_message("RTP timeout to receive, hangup self!!!\n");
    }
    core_event_remove(event);
}
