/*
 * Turns each SP_ call into a text record and plays the SDK's events back to the client. The SP_
 * functions pass their name and arguments to Record, which stores the call, looks up the result
 * set for that name and runs its hook. Events go the other way, from Deliver to the callback last
 * given to SP_callback_register. All this state is global and guarded by g_lock, which is not
 * recursive, so hooks and callbacks run after it is released.
 */
#include "fake_sdk.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace {

std::mutex g_lock;
std::vector<FakeSdkCall> g_calls;
std::map<std::string, int> g_results;
SP_EventCallback g_callback = nullptr;
std::map<std::string, std::function<void()>> g_hooks;

// A name with no set result gives 0. The hook is copied under the lock and run after it, so it may
// use this fake itself without a deadlock; the result is already read by then, so a SetResult
// inside the hook counts from the next call.
int Record(const char *name, std::vector<std::string> args = {})
{
    std::function<void()> hook;
    int result = 0;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_calls.push_back({name, std::move(args)});
        const auto it = g_results.find(name);
        result = it != g_results.end() ? it->second : 0;
        const auto h = g_hooks.find(name);
        if (h != g_hooks.end())
            hook = h->second;
    }
    if (hook)
        hook();
    return result;
}

// Building a std::string from a null pointer is undefined; the marker also keeps null apart from
// an empty argument.
std::string Text(const char *s)
{
    return s != nullptr ? s : "(null)";
}

} // namespace

namespace fake_sdk {

void Reset()
{
    std::lock_guard<std::mutex> lk(g_lock);
    g_calls.clear();
    g_results.clear();
    g_hooks.clear();
    g_callback = nullptr;
}

void SetHook(const std::string &name, std::function<void()> hook)
{
    std::lock_guard<std::mutex> lk(g_lock);
    g_hooks[name] = std::move(hook);
}

void ClearCalls()
{
    std::lock_guard<std::mutex> lk(g_lock);
    g_calls.clear();
}

// Returns a copy, which the caller can walk while other threads go on recording.
std::vector<FakeSdkCall> Calls()
{
    std::lock_guard<std::mutex> lk(g_lock);
    return g_calls;
}

std::vector<std::string> CallNames()
{
    std::vector<std::string> names;
    for (const FakeSdkCall &c : Calls())
        names.push_back(c.name);
    return names;
}

void SetResult(const std::string &name, int result)
{
    std::lock_guard<std::mutex> lk(g_lock);
    g_results[name] = result;
}

void Deliver(int ev_type, int ev_state, const char *text, int code)
{
    SP_EventCallback callback = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        callback = g_callback;
    }
    if (callback != nullptr)
        callback(ev_type, ev_state, text, code, nullptr);
}

void DeliverOnThread(int ev_type, int ev_state, const char *text, int code)
{
    // The lambda copies the pointer, not the characters; the join keeps the caller's text alive
    // long enough.
    std::thread t([=] { Deliver(ev_type, ev_state, text, code); });
    t.join();
}

bool HasCallback()
{
    std::lock_guard<std::mutex> lk(g_lock);
    return g_callback != nullptr;
}

} // namespace fake_sdk

extern "C" {

// Null removes the callback and returns -1 whatever result was set. Record takes g_lock itself, so
// the lock here comes after it.
int SP_callback_register(SP_EventCallback callback)
{
    const int ret = Record("SP_callback_register");
    std::lock_guard<std::mutex> lk(g_lock);
    g_callback = callback;
    return callback != nullptr ? ret : -1;
}

int SP_init(const char *platform, const char *brandId, const char *clientVersion)
{
    return Record("SP_init", {Text(platform), Text(brandId), Text(clientVersion)});
}

int SP_get_version(char *buffer)
{
    if (buffer != nullptr)
        std::snprintf(buffer, 32, "%s", "q_v1.2.0");
    return Record("SP_get_version");
}

int SP_register(const char *server, const char *user, const char *password, const char *displayName,
                unsigned char enableRegister)
{
    // to_string writes the flag as a number, so 1 is recorded as "1" and not as a control
    // character.
    return Record("SP_register", {Text(server), Text(user), Text(password), Text(displayName),
                                  std::to_string(enableRegister)});
}

int SP_unregister(void)
{
    return Record("SP_unregister");
}

int SP_request_call(const char *number)
{
    return Record("SP_request_call", {Text(number)});
}

int SP_hangup_call(void)
{
    return Record("SP_hangup_call");
}

int SP_send_DTMF(char digit)
{
    return Record("SP_send_DTMF", {std::string(1, digit)});
}

int SP_record_start(const char *path)
{
    return Record("SP_record_start", {Text(path)});
}

int SP_record_stop(void)
{
    return Record("SP_record_stop");
}

int SP_destroy(void)
{
    return Record("SP_destroy");
}

} // extern "C"
