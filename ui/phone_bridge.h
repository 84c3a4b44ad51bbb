// The phone bridge: the one part of the client that calls the phone SDK for call control and the one
// receiver of its events. It keeps the phone state and the recording flag under one lock, turns every SDK
// event into a (state, reason) change and posts each change to the main window as WM_CALL_STATE.
//
// Lock order: the bridge lock, then the SDK's own lock (SP_record_stop is called with the bridge lock
// held). The post is made under the bridge lock, so the posted pairs keep the order of the changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "ui/app_globals.h" // g_hPhoneWnd
#include "ui/ui_messages.h"

// wParam of WM_CALL_STATE.
enum PhoneState : int
{
    PHONE_NONE = 0,    // SDK not started (before PhoneInit, after shut-down)
    PHONE_READY = 1,   // started, not registered
    PHONE_IDLE = 2,    // registered, no call
    PHONE_CALLING = 3, // a call is being set up
    PHONE_TALKING = 4, // the call is answered
};

// lParam of WM_CALL_STATE: one of these, or the failure code itself for a code without a reason.
enum CallReason : int
{
    REASON_REGISTERED = 2,
    REASON_REGISTER_FAILED = 3,
    REASON_UNREGISTERED = 4,
    REASON_CALLING = 8,
    REASON_RINGING = 9,
    REASON_ANSWERED = 10,
    REASON_LOCAL_HANGUP = 11,
    REASON_REMOTE_HANGUP = 12,
    REASON_NO_BALANCE = 13,
    REASON_NOT_FOUND = 14,
    REASON_BAD_NUMBER = 15,
    REASON_TIMEOUT = 16,
    REASON_BUSY = 17,
    REASON_UNREACHABLE = 18,
    REASON_FROZEN = 19,
    REASON_REJECTED = 20,
    REASON_RESTRICTED = 21,
    REASON_NO_SOUND_DEVICE = 22, // the call runs without a sound device (the state stays)
};

// The phone state. Written under the bridge lock; other code reads it as one word without the lock.
extern std::atomic<int> g_nCallState;

// Registers the event callback, starts the SDK ("windows", the brand id, the client version), reads the
// SDK version and sets PHONE_READY without posting. Called once at start.
void PhoneInit();
// Remembers the window and registers: SP_register(server, uid, MD5 hex of the password, "", 1). The
// result arrives as an SDK event.
void PhoneRegister(HWND hWnd, const std::string &server, const std::string &uid, const std::string &password);
// Unregisters (SP_unregister, logged); the state follows the SDK's event.
void PhoneUnregister();
// Places a call: PHONE_CALLING with REASON_CALLING, then the number check, then SP_request_call.
void PhoneCall(const std::string &number);
// Ends the call when there is one: (PHONE_IDLE, REASON_LOCAL_HANGUP) is posted before SP_hangup_call.
// True when there was a call (and so that notice was posted).
bool PhoneHangup();
// Records the answered call into "<folder><local time>.wav"; `folder` ends with a separator.
void PhoneRecordStart(const std::string &folder);
void PhoneRecordStop();
// True while a recording started by the bridge runs.
bool PhoneRecording();
// Sends one key of the pad ('0' to '9', '*', '#') into the answered call: SP_send_DTMF's result (0 sent).
int PhoneSendDtmf(char digit);
// Shuts the SDK down (SP_destroy, logged), then sets PHONE_NONE: no event can arrive afterwards.
void PhoneDestroy();

// The one way the state changes with a notice (nothing when the state does not change).
void SetCallState(PhoneState state, int reason);
// Checks and normalises a callee number in place: "8801" and numbers beginning with '0' pass unchanged,
// numbers shorter than 6 bytes (or holding control characters) are refused, any other gets a leading "0".
bool CheckCalleeNumber(std::string &number);
// The SDK's event callback (SDK event thread).
void OnPhoneEvent(int ev_type, int ev_state, const char *something, int code, void *pinstance);

// Tests: the local-time clock that names recordings (an empty function restores time()).
void SetBridgeClock(std::function<std::time_t()> clock);
// Tests: back to the state at load (PHONE_NONE, no window, not recording).
void ResetPhoneBridge();
