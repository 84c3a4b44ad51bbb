// The SP_ functions: the one door from the desktop client into the telephony engine.
#include <atomic>
#include <stdio.h>
#include <string.h>

#include "phone_internal.h"
#include "phone_sdk.h"
#include "ua_call.h"
#include "ua_log.h"
#include "ua_proxy_config.h"
#include "ua_status_texts.h"

// Loaded by phone_deliver_event on the event thread for each event, while SP_callback_register may
// store from another thread, hence atomic. While it is null, events are dropped and the last state
// does not move.
std::atomic<SP_EventCallback> g_eventCallback{nullptr};

namespace {

std::atomic<bool> g_initialised{false};

enum
{
    // 64 characters and the terminator, matching the %.64s in set_part.
    PART_SIZE = 65,
    VERSION_SIZE = 32
};
char g_platform[PART_SIZE];
char g_brandId[PART_SIZE];
char g_clientVersion[PART_SIZE];
char g_sdkVersion[VERSION_SIZE];
char g_brandTag[PART_SIZE];
char g_secondTag[PART_SIZE];

// Null stores a placeholder, while an empty string leaves the field as it was, so a later call can
// keep an earlier value by passing "".
void set_part(char field[PART_SIZE], const char *value)
{
    if (!value) {
        snprintf(field, PART_SIZE, "%s", "Unknow");
    } else if (value[0] != '\0') {
        snprintf(field, PART_SIZE, "%.64s", value);
    }
}

// Copies `text` into `out`; false when it does not fit.
bool copy_whole(char *out, size_t size, const char *text, size_t length)
{
    // Equal is already too long, as the terminator needs a byte: a 32-byte field takes at most 31
    // characters.
    if (length >= size)
        return false;
    memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

} // namespace

void set_user_agent_parts(const char *platform, const char *brand_id, const char *client_version)
{
    set_part(g_platform, platform);
    set_part(g_brandId, brand_id);
    set_part(g_clientVersion, client_version);
    voe_get_version(g_sdkVersion);
    // Both tags take the brand only while they are empty. A later call with another brand changes
    // g_brandId but leaves the tags at the first one.
    if (g_brandTag[0] == '\0')
        snprintf(g_brandTag, sizeof(g_brandTag), "%s", g_brandId);
    if (g_secondTag[0] == '\0')
        snprintf(g_secondTag, sizeof(g_secondTag), "%s", g_brandId);
    ua_core_set_user_agent_parts(g_platform, g_sdkVersion, g_brandId, g_clientVersion, g_brandTag,
                                 g_secondTag);
}

PhoneUserAgentParts phone_user_agent_parts(void)
{
    // The pointers lead into the static arrays: the caller frees nothing, and a later
    // set_user_agent_parts shows through them.
    return {g_platform, g_brandId, g_clientVersion, g_sdkVersion, g_brandTag, g_secondTag};
}

int phone_account_setup(const char *server, const char *name, const char *user, const char *userid,
                        const char *password, const char *host, int unused, int enable_register)
{
    (void)userid;
    char identity[128];
    char proxy[128];
    // With name Ann, user 100 and server pbx:5060 this gives "Ann"<sip:100@pbx:5060>. The longest
    // parts SP_register passes are 63, 20 and 31 characters; with 9 fixed ones and the terminator
    // that is 124 bytes, so nothing is cut.
    snprintf(identity, sizeof(identity), "\"%s\"<sip:%s@%s>", name, user, server);
    snprintf(proxy, sizeof(proxy), "sip:%s", server);
    return ua_core_setup_account(phone_core(), proxy, identity, user, password, host, unused,
                                 enable_register);
}

extern "C" {

int SP_callback_register(SP_EventCallback callback)
{
    if (!callback)
        return -1;
    // May be called before SP_init or while events flow; the new callback applies from the next
    // event delivered.
    g_eventCallback.store(callback);
    return 0;
}

int SP_init(const char *platform, const char *brandId, const char *clientVersion)
{
    if (g_initialised.load())
        return 0; // already running: no second pair of threads
    // Installed before phone_start, because phone_pump_event removes an event even when no handler
    // is set, and early ones would be lost.
    phone_set_event_handler(phone_deliver_event, nullptr);
    // Set before the threads start: the callback may call in as soon as the first event arrives.
    g_initialised.store(true);
    return phone_start(platform, brandId, clientVersion);
}

int SP_get_version(char *buffer)
{
    if (!buffer)
        return -1;
    // Lets the version be asked for before SP_init, which otherwise fills it. The caller's buffer
    // must have room for VERSION_SIZE, 32 bytes.
    if (g_sdkVersion[0] == '\0')
        voe_get_version(g_sdkVersion);
    snprintf(buffer, VERSION_SIZE, "%s", g_sdkVersion);
    return 0;
}

int SP_register(const char *server, const char *user, const char *password, const char *displayName,
                unsigned char enableRegister)
{
    if (!server || !user || !password)
        return -1;
    if (!g_initialised.load())
        return -1;
    char user_buf[21], password_buf[64], name_buf[64], host[32], whole[32];
    snprintf(user_buf, sizeof(user_buf), "%s", user);
    snprintf(password_buf, sizeof(password_buf), "%s", password);
    snprintf(name_buf, sizeof(name_buf), "%s", displayName ? displayName : "");
    // A server or host text that does not fit is refused: cut, it would name another host, which would
    // then be handed the credentials.
    const char *colon = strchr(server, ':');
    // For pbx:5060 the host is the 3 characters before the colon, while whole keeps the port for
    // the identity and the proxy.
    const size_t host_length = colon ? (size_t)(colon - server) : strlen(server);
    if (!copy_whole(host, sizeof(host), server, host_length) ||
        !copy_whole(whole, sizeof(whole), server, strlen(server))) {
        ua_warning("Server text of %zu characters refused.", strlen(server));
        return -1;
    }
    // Chosen by the pointer, not the content: a null display name falls back to the user, an empty
    // one stays empty.
    const char *name = displayName ? name_buf : user_buf;
    std::lock_guard<std::mutex> lock(phone_sdk_lock());
    phone_iterate_kick();
    return phone_account_setup(whole, name, user_buf, user_buf, password_buf, host, 0, enableRegister);
}

int SP_unregister(void)
{
    if (!g_initialised.load())
        return -1;
    std::lock_guard<std::mutex> lock(phone_sdk_lock());
    phone_iterate_kick();
    ua_core_terminate_all_calls(phone_core());
    ua_core_unregister_all(phone_core());
    return 0;
}

int SP_request_call(const char *number)
{
    if (!number)
        return 0;
    if (!g_initialised.load())
        return -1;
    std::lock_guard<std::mutex> lock(phone_sdk_lock());
    phone_iterate_kick();
    // Queuing under the SDK lock keeps the lock order, SDK lock before queue mutex. The callback
    // runs later on the event thread, outside this lock, and gets SP_EV_CALL with SP_ST_DONE and
    // 530, a code that delivery passes unchanged.
    if (ua_core_invite(phone_core(), number) == nullptr) {
        // Not placed at all (bad destination, call limit, no route): the caller still hears of it.
        phone_queue_event(PHONE_EV_CALL_FAILED, UA_STATUS_COULD_NOT_CALL, 530);
        return -1;
    }
    return 0;
}

int SP_hangup_call(void)
{
    if (!g_initialised.load())
        return -1;
    std::lock_guard<std::mutex> lock(phone_sdk_lock());
    phone_iterate_kick();
    ua_core_terminate_all_calls(phone_core());
    return 0;
}

int SP_send_DTMF(char digit)
{
    // The SDK lock also covers the voice media, so the DTMF and recording calls take it although
    // they do not touch the SIP core.
    std::lock_guard<std::mutex> lock(phone_sdk_lock());
    return voe_send_dtmf(digit);
}

int SP_record_start(const char *path)
{
    if (!path)
        return -1;
    std::lock_guard<std::mutex> lock(phone_sdk_lock());
    return voe_record_start(path);
}

int SP_record_stop(void)
{
    std::lock_guard<std::mutex> lock(phone_sdk_lock());
    // Failure can be negative or a positive errno, so callers must compare with 0 rather than test
    // for a negative result.
    return voe_record_stop();
}

int SP_destroy(void)
{
    if (!g_initialised.load())
        return 0;
    if (phone_on_sdk_thread()) {
        // From the callback the SDK would wait for its own thread.
        ua_warning("SP_destroy called on an SDK thread, ignored.");
        return -1;
    }
    {
        // Released before phone_stop, which waits for the threads: the event thread may itself
        // need this lock, as phone_pump_event does after an RTP time-out, and the two would wait
        // for each other.
        std::lock_guard<std::mutex> lock(phone_sdk_lock());
        ua_core_terminate_all_calls(phone_core());
    }
    phone_stop();
    // Cleared last, so an SP_init during the stop returns at once instead of starting new threads
    // beside the ones still ending.
    g_initialised.store(false);
    return 0;
}

} // extern "C"
