// A fake phone SDK for the client's tests: the SP_ functions record each call (name and arguments, in
// order) and return what the test set; the test delivers events to the registered callback, from its own
// thread when it wants the SDK event thread's situation.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "telephony/sdk/phone_sdk.h"

struct FakeSdkCall
{
    std::string name; // "SP_register", ...
    std::vector<std::string> args;
};

namespace fake_sdk {

// Forgets the calls and the callback; every function returns 0 again.
void Reset();
// Forgets the calls only.
void ClearCalls();
std::vector<FakeSdkCall> Calls();
// The names of the calls, in order.
std::vector<std::string> CallNames();
// The result a function returns from now on.
void SetResult(const std::string &name, int result);
// Delivers one event to the registered callback on the calling thread.
void Deliver(int ev_type, int ev_state, const char *text, int code);
// The same on a thread of its own, joined before it returns (the SDK event thread's situation).
void DeliverOnThread(int ev_type, int ev_state, const char *text, int code);
bool HasCallback();
// Runs `hook` inside the function `name` (after recording it), on the caller's thread.
void SetHook(const std::string &name, std::function<void()> hook);

} // namespace fake_sdk
