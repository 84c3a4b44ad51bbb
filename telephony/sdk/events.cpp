// Status texts of the core and notices of the voice engine turned into queued events, and the queue.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>

#include "ms_forever.h"
#include "ms_list.h"
#include "phone_internal.h"
#include "ua_log.h"
#include "voice.h"

namespace {

// Both live for the process: the event thread may still wait on them while exit() runs.
MsForever<std::mutex> g_queueLock;
MsForever<std::condition_variable> g_queueChanged; // an event queued, or the event thread asked to look
bool g_queueWoken = false;
MsList *g_queue = nullptr; // PhoneEvent, oldest first
bool g_queueClosed = false;
bool g_mediaEventQueued = false; // an event 7 waits in the queue

bool starts_with(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}
bool contains(const char *text, const char *part)
{
    return strstr(text, part) != nullptr;
}

int failure_code(int code)
{
    if (code == 403)
        return 407;
    if (code == 603)
        return 480;
    return code;
}

} // namespace

int core_event_add(PhoneEvent *event)
{
    if (!event)
        return -1;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(*g_queueLock);
        const bool coalesced = event->type == PHONE_EV_MEDIA_FLOWING && g_mediaEventQueued;
        if (!g_queueClosed && !coalesced) {
            if (event->type == PHONE_EV_MEDIA_FLOWING)
                g_mediaEventQueued = true;
            g_queue = ms_list_append(g_queue, event);
            queued = true;
        }
    }
    if (queued)
        g_queueChanged->notify_one();
    else
        free(event);
    return 0;
}

bool phone_queue_wait(int milliseconds)
{
    std::unique_lock<std::mutex> lock(*g_queueLock);
    const auto ready = [] { return g_queue != nullptr || g_queueWoken; };
    if (milliseconds < 0)
        g_queueChanged->wait(lock, ready);
    else
        g_queueChanged->wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    g_queueWoken = false;
    return g_queue != nullptr;
}

void phone_queue_wake(void)
{
    {
        std::lock_guard<std::mutex> lock(*g_queueLock);
        g_queueWoken = true;
    }
    g_queueChanged->notify_all();
}

int core_event_remove(PhoneEvent *event)
{
    if (!event)
        return -1;
    {
        std::lock_guard<std::mutex> lock(*g_queueLock);
        MsList *node = ms_list_find(g_queue, event);
        if (node) {
            g_queue = ms_list_remove_link(g_queue, node);
            if (event->type == PHONE_EV_MEDIA_FLOWING)
                g_mediaEventQueued = false;
        }
    }
    free(event);
    return 0;
}

PhoneEvent *core_event_first(void)
{
    std::lock_guard<std::mutex> lock(*g_queueLock);
    return g_queue ? static_cast<PhoneEvent *>(g_queue->data) : nullptr;
}

int phone_queue_size(void)
{
    std::lock_guard<std::mutex> lock(*g_queueLock);
    return ms_list_size(g_queue);
}

void phone_queue_clear(bool close)
{
    std::lock_guard<std::mutex> lock(*g_queueLock);
    ms_list_free_data(g_queue);
    g_queue = ms_list_free(g_queue);
    g_mediaEventQueued = false;
    if (close)
        g_queueClosed = true;
}

void phone_queue_open(void)
{
    std::lock_guard<std::mutex> lock(*g_queueLock);
    g_queueClosed = false;
}

int phone_queue_event(int type, const char *text, int code)
{
    PhoneEvent *event = static_cast<PhoneEvent *>(malloc(sizeof(PhoneEvent)));
    if (!event)
        return 0;
    event->type = type;
    event->code = code;
    snprintf(event->text, sizeof(event->text), "%s", text ? text : "");
    core_event_add(event);
    return 0;
}

// The core's display-status listener: the first matching rule decides.
void phone_status_to_event(UaCore *core, const char *text, int code)
{
    (void)core;
    if (!text)
        text = "";
    char lower[PHONE_STATUS_COPY_SIZE];
    snprintf(lower, sizeof(lower), "%s", text);
    for (char *p = lower; *p; ++p)
        *p = (char)tolower((unsigned char)*p);

    // The incoming-call text carries the caller's own display name and address: it is decided by the
    // incoming rule (or the last one) alone, so that a chosen name cannot read as another status.
    const bool incoming = code == 101 && contains(lower, "is contacting you");
    if (!incoming) {
        if (contains(lower, "unregistration on") && contains(text, "done")) {
            phone_queue_event(PHONE_EV_UNREGISTERED, text, code);
            return;
        }
        if (starts_with(lower, "registration on ") && contains(lower, "successful")) {
            phone_queue_event(PHONE_EV_REGISTERED, text, code);
            return;
        }
        if (contains(lower, "connected.") || contains(lower, "call answered.")) {
            phone_queue_event(PHONE_EV_CONNECTED, text, code);
            return;
        }
        if (starts_with(lower, "registration on ") && contains(lower, "failed")) {
            const bool server_fault = contains(lower, "server down") ||
                                      contains(lower, "access database error") ||
                                      contains(lower, "unkown error");
            phone_queue_event(PHONE_EV_REGISTER_FAILED, text, server_fault ? 503 : code);
            return;
        }
    }
    if (contains(lower, "is contacting you.")) {
        phone_queue_event(PHONE_EV_INCOMING, text, code);
        return;
    }
    if (!incoming) {
        if (contains(lower, "call terminated.") || contains(lower, "call ended")) {
            phone_queue_event(PHONE_EV_CALL_ENDED, text, contains(lower, "call ended") ? 0 : 1);
            return;
        }
        if (contains(lower, "ringing")) {
            phone_queue_event(PHONE_EV_RINGING, text, code);
            return;
        }
        if (contains(lower, "early media"))
            return;
        if (contains(lower, "ready")) {
            phone_queue_event(PHONE_EV_READY, text, code);
            return;
        }
    }
    code = failure_code(code);
    if (code > 0)
        phone_queue_event(PHONE_EV_CALL_FAILED, text, code);
}

// A notice of the voice engine, on one of its threads: only queued, no SDK lock.
void phone_voice_notice(int kind, int state, const char *text)
{
    (void)state;
    if (kind == VOICE_EVENT_RTP_TIMEOUT) {
        phone_queue_event(PHONE_EV_CALL_ENDED, text, 2);
    } else if (kind == VOICE_EVENT_RTP_RECEIVED) {
        {
            // Cheap early drop of the per-packet event (no allocation, no wake-up of the event thread)
            // while one waits, and while the call is connected and nothing is queued: then delivery
            // would consume it without reaching the callback. With an event queued the state may still
            // change (a call end before this packet), so the event is queued as before.
            std::lock_guard<std::mutex> lock(*g_queueLock);
            if (g_mediaEventQueued || (g_queue == nullptr && phone_media_event_unseen()))
                return;
        }
        phone_queue_event(PHONE_EV_MEDIA_FLOWING, text, 180);
    } else if (kind == VOICE_EVENT_NO_SOUND_DEVICE) {
        phone_queue_event(PHONE_EV_NO_SOUND_DEVICE, text, 0);
    } else if (kind == VOICE_EVENT_SOUND_DEVICE) {
        phone_queue_event(PHONE_EV_SOUND_DEVICE, text, 0);
    } else {
        ua_message("voe event [%s]!\n", text ? text : "");
    }
}
