/*
 * Drives the telephony SDK and folds its events into one call state, g_nCallState, whose changes
 * are posted to a window as WM_CALL_STATE. PhoneInit sets PHONE_READY, an accepted registration
 * PHONE_IDLE, PhoneCall PHONE_CALLING and an answer PHONE_TALKING; hang-ups and failed calls lead
 * back to PHONE_IDLE. OnPhoneEvent receives the SDK's events, and what an event does depends on
 * the state it finds. The state and the recording flag change under g_phoneLock, which functions
 * ending in Locked expect to be held. PhoneInit has to run before PhoneRegister, since events that
 * find PHONE_NONE are dropped.
 */
#include "ui/phone_bridge.h"

#include <cstdio>
#include <mutex>
#include <sys/stat.h>

#include "data/action_log.h"
#include "data/folders.h"
#include "data/logger.h"
#include "data/md5.h"
#include "data/save_failures.h"
#include "data/session_info.h"
#include "data/version_info.h"
#include "platform/window/window.h"
#include "telephony/sdk/phone_sdk.h"

// Atomic so that it can be read without the lock; writes here still hold g_phoneLock, which makes
// a test and the change after it one step.
std::atomic<int> g_nCallState{PHONE_NONE};
std::atomic<HWND> g_hPhoneWnd{0};

namespace {

bool g_bRecording = false;
std::string g_recordPath; // the file of the recording started last
std::mutex g_phoneLock;
std::function<std::time_t()> g_clock;

std::time_t Now()
{
    return g_clock ? g_clock() : std::time(nullptr);
}

void Post(int state, int reason)
{
    ::PostMessage(g_hPhoneWnd.load(), WM_CALL_STATE, static_cast<WPARAM>(state), static_cast<LPARAM>(reason));
}

// Under the lock: ends a running recording before a state at or below PHONE_IDLE is announced.
void StopRecordingLocked()
{
    if (!g_bRecording)
        return;
    g_bRecording = false;
    const int ret = SP_record_stop();
    g_logger.Write("QVPhone==>SP_record_stop, ret=%d", ret);
    // Above 0: the errno of a recording that could not be written; nothing of it is kept.
    if (ret > 0)
        NoteSaveFailure(g_recordPath, ret);
}

// Under the lock: the body of SetCallState.
void SetCallStateLocked(int state, int reason)
{
    // An unchanged state posts nothing, whatever the reason. Code that must announce something
    // without a change of state calls Post itself.
    if (state == g_nCallState.load())
        return;
    if (state <= PHONE_IDLE)
        StopRecordingLocked();
    g_nCallState.store(state);
    Post(state, reason);
}

// The reason of a call progress code; 0 for a code that posts nothing.
int CallProgressReason(int code)
{
    switch (code) {
    case 183:
    case 487:
        return 0;
    case 180:
        return REASON_RINGING;
    case 200:
        return REASON_ANSWERED;
    case 402:
    case 503:
        return REASON_NO_BALANCE;
    case 404:
        return REASON_NOT_FOUND;
    case 407:
        return REASON_RESTRICTED;
    case 408:
        return REASON_TIMEOUT;
    case 480:
        return REASON_REJECTED;
    case 486:
        return REASON_BUSY;
    case 488:
    case 530:
        return REASON_UNREACHABLE;
    case 502:
        return REASON_FROZEN;
    default:
        return code;
    }
}

bool FileExists(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(FsName(path).c_str(), &st) == 0;
}

} // namespace

// Must not be called with g_phoneLock held: std::mutex is not recursive.
void SetCallState(PhoneState state, int reason)
{
    std::lock_guard<std::mutex> lk(g_phoneLock);
    SetCallStateLocked(state, reason);
}

// The callback is registered before SP_init, but the state leaves PHONE_NONE only in the last
// step, so OnPhoneEvent drops events that arrive during start-up. No message is posted.
void PhoneInit()
{
    g_logger.Write("QVPhone==>SP_callback_register, ret=%d", SP_callback_register(&OnPhoneEvent));
    const std::string version = g_session.cltver;
    g_logger.Write("QVPhone==>SP_init, ret=%d", SP_init("windows", kBrandId, version.c_str()));
    char buffer[32] = {};
    const int ret = SP_get_version(buffer);
    buffer[sizeof buffer - 1] = '\0';
    g_logger.Write("QVPhone==>SP_get_version, Version(R)=%s, ret=%d", buffer, ret);
    std::lock_guard<std::mutex> lk(g_phoneLock);
    g_nCallState.store(PHONE_READY);
}

void PhoneRegister(HWND hWnd, const std::string &server, const std::string &uid, const std::string &password)
{
    // Stored before SP_register so that the result, which comes through OnPhoneEvent, already has
    // its window.
    g_hPhoneWnd.store(hWnd);
    const std::string digest = Md5Hex(password);
    g_logger.Write("QVPhone==>SP_register, ret=%d",
                   SP_register(server.c_str(), uid.c_str(), digest.c_str(), "", 1));
}

// Leaves the state alone; the SP_EV_UNREGISTER event takes it back to PHONE_READY.
void PhoneUnregister()
{
    g_logger.Write("QVPhone==>SP_unregister, ret=%d", SP_unregister());
}

void PhoneDestroy()
{
    g_logger.Write("QVPhone==>SP_destroy, ret=%d", SP_destroy());
    std::lock_guard<std::mutex> lk(g_phoneLock);
    g_nCallState.store(PHONE_NONE);
    g_bRecording = false;
}

// May change the number in place: "123456" becomes "0123456", "012345" stays and "12345" is
// refused as too short. "8801" is let through first because the length check would refuse it. That
// check also keeps an empty string from reaching number[0].
bool CheckCalleeNumber(std::string &number)
{
    if (number == "8801")
        return true;
    for (unsigned char c : number) {
        // A control character could end a SIP header line: such a number is never dialled.
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    if (number.size() < 6)
        return false;
    if (number[0] == '0')
        return true;
    number.insert(number.begin(), '0');
    return true;
}

void PhoneCall(const std::string &number)
{
    std::string callee = number;
    {
        std::lock_guard<std::mutex> lk(g_phoneLock);
        if (g_nCallState.load() >= PHONE_CALLING)
            return;
        // Announced before the number is checked: from PHONE_IDLE, a refused number would
        // otherwise be no change of state, and SetCallStateLocked would drop REASON_BAD_NUMBER.
        // The user's window gets both messages in turn.
        g_nCallState.store(PHONE_CALLING);
        Post(PHONE_CALLING, REASON_CALLING);
        if (!CheckCalleeNumber(callee)) {
            SetCallStateLocked(PHONE_IDLE, REASON_BAD_NUMBER);
            return;
        }
    }
    g_logger.Write("QVPhone==>SP_request_call, ret=%d", SP_request_call(callee.c_str()));
}

bool PhoneHangup()
{
    {
        std::lock_guard<std::mutex> lk(g_phoneLock);
        if (g_nCallState.load() <= PHONE_IDLE)
            return false;
        StopRecordingLocked();
        // Set before SP_hangup_call, so the call events that the hang-up causes find PHONE_IDLE
        // and are dropped.
        g_nCallState.store(PHONE_IDLE);
        Post(PHONE_IDLE, REASON_LOCAL_HANGUP);
    }
    g_logger.Write("QVPhone==>SP_hangup_call, ret=%d", SP_hangup_call());
    return true;
}

void PhoneRecordStart(const std::string &folder)
{
    {
        std::lock_guard<std::mutex> lk(g_phoneLock);
        if (g_nCallState.load() != PHONE_TALKING || g_bRecording)
            return;
        // Claimed under the lock, so a second start returns above even while the file name is
        // still being chosen.
        g_bRecording = true;
    }
    g_actionLog.Record(ACT_RECORD_START);
    MakeDirectories(folder);
    const std::time_t now = Now();
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    // Two recordings started within one second must not overwrite each other.
    std::string path = folder + stamp + ".wav";
    // The folder must end in a slash, as the stamp is appended directly. If stamp.wav exists,
    // stamp_1.wav is tried next, and so on up to stamp_99.wav.
    for (int n = 1; FileExists(path) && n < 100; ++n)
        path = folder + stamp + "_" + std::to_string(n) + ".wav";
    {
        std::lock_guard<std::mutex> lk(g_phoneLock);
        // Kept before the recording starts, so StopRecordingLocked can name the file when it
        // reports a write error.
        g_recordPath = path;
    }
    const int ret = SP_record_start(path.c_str());
    g_logger.Write("QVPhone==>SP_record_start, file=%s, ret=%d", path.c_str(), ret);
}

void PhoneRecordStop()
{
    std::lock_guard<std::mutex> lk(g_phoneLock);
    StopRecordingLocked();
}

bool PhoneRecording()
{
    std::lock_guard<std::mutex> lk(g_phoneLock);
    return g_bRecording;
}

int PhoneSendDtmf(char digit)
{
    return SP_send_DTMF(digit);
}

void OnPhoneEvent(int ev_type, int ev_state, const char *something, int code, void *pinstance)
{
    g_logger.Write("QVPhone==>ev_type=%2d, ev_state=%2d, code=%3d, pinstance=%x, something=%s", ev_type,
                   ev_state, code, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pinstance)),
                   something != nullptr ? something : "");
    std::lock_guard<std::mutex> lk(g_phoneLock);
    // Stays valid to the end of the function, since writers of the state need the lock held here.
    const int state = g_nCallState.load();
    if (state == PHONE_NONE)
        return;
    if (state == PHONE_READY) {
        if (ev_type != SP_EV_REGISTER)
            return;
        // A refused registration leaves the state at PHONE_READY, so it is posted directly;
        // SetCallStateLocked would see no change and stay silent.
        if (code == 200)
            SetCallStateLocked(PHONE_IDLE, REASON_REGISTERED);
        else
            Post(PHONE_READY, REASON_REGISTER_FAILED);
        return;
    }
    switch (ev_type) {
    case SP_EV_UNREGISTER:
        SetCallStateLocked(PHONE_READY, REASON_UNREGISTERED);
        break;
    case SP_EV_CALL: {
        // Every call of the user starts in PhoneCall, which leaves PHONE_IDLE first: call events that
        // find PHONE_IDLE belong to a call already ended (hung up, failed) and are dropped.
        if (state == PHONE_IDLE)
            break;
        const int reason = CallProgressReason(code);
        if (reason == 0)
            break;
        // Any other reason ends the call: 486 gives PHONE_IDLE with REASON_BUSY.
        if (reason == REASON_RINGING)
            SetCallStateLocked(PHONE_CALLING, reason);
        else if (reason == REASON_ANSWERED)
            SetCallStateLocked(PHONE_TALKING, reason);
        else
            SetCallStateLocked(PHONE_IDLE, reason);
        break;
    }
    case SP_EV_CALL_END:
        // Counts only for an answered call; one that fails earlier ends through its SP_EV_CALL
        // code.
        if (state == PHONE_TALKING && code != 0)
            SetCallStateLocked(PHONE_IDLE, REASON_REMOTE_HANGUP);
        break;
    case SP_EV_NO_SOUND_DEVICE:
        // A notice about the call under way: the state stays.
        if (state >= PHONE_CALLING)
            Post(state, REASON_NO_SOUND_DEVICE);
        break;
    default:
        break;
    }
}

// An empty function brings back the system time. g_clock is not guarded by the lock, so set it
// while no recording is being started.
void SetBridgeClock(std::function<std::time_t()> clock)
{
    g_clock = std::move(clock);
}

// Posts no message, calls nothing in the SDK and leaves g_clock as it is.
void ResetPhoneBridge()
{
    std::lock_guard<std::mutex> lk(g_phoneLock);
    g_nCallState.store(PHONE_NONE);
    g_hPhoneWnd.store(0);
    g_bRecording = false;
    g_recordPath.clear();
}
