// The status-text and notice mappings, the delivery table and the queue, driven without starting the SDK:
// texts go in through the core's display-status listener or the voice notice, and come out through one
// step of the event thread on the test's own thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phone_internal.h"
#include "phone_sdk.h"
#include "telephony/core/log_capture.h"
#include "ua_status_texts.h"
#include "voice.h"

namespace {

// One call of the SDK's callback, copied field by field so that the checks can run after the
// callback has returned.
struct Delivered
{
    int type;
    int state;
    std::string text;
    int code;
    // Filled for an incoming call only. It is empty both for an empty name and for a null
    // instance; instance_null tells those two apart.
    std::string name;
    bool instance_null;
};

// Filled by record and read by the tests without a lock: the events are delivered by
// phone_pump_event or phone_deliver_event on the test's own thread, so both sides are the same
// thread.
std::vector<Delivered> g_delivered;

// The text must not be null, since a std::string is built from it. The instance is read as a C
// string for SP_EV_INCOMING alone; for other events it is only compared with null.
void record(int type, int state, const char *text, int code, void *instance)
{
    Delivered d{type, state, text, code, "", instance == nullptr};
    if (type == SP_EV_INCOMING && instance)
        d.name = static_cast<const char *>(instance);
    g_delivered.push_back(d);
}

// Handler, callback, queue and last state belong to the process, not to a test, so the fixture
// puts all of them back before each test.
class SdkMapping : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        phone_set_event_handler(phone_deliver_event, nullptr);
        SP_callback_register(record);
        // Drops what an earlier test left waiting: MediaEventsOfAConnectedCallAreNotQueued, for
        // one, ends with an event still in the queue, which would otherwise show up in the next
        // test's record.
        phone_queue_clear(false);
        phone_set_last_state(0);
        g_delivered.clear();
    }
    // Runs the event thread's step until the queue is empty.
    static void pump()
    {
        // This ends because each step takes one event off the queue, also when nothing reaches the
        // callback for it.
        while (phone_queue_size() > 0)
            phone_pump_event();
    }
    // Sends one status text the whole way, from the listener through the queue to record, and
    // returns a copy of what arrived. It does not reset the last state: a caller whose result
    // depends on it sets it first.
    static std::vector<Delivered> status(const std::string &text, int code)
    {
        g_delivered.clear();
        phone_status_to_event(nullptr, text.c_str(), code);
        pump();
        return g_delivered;
    }
};

// Must run first in its process: no callback has been registered yet.
TEST(SdkBeforeCallback, EventsAreConsumedAndLostAndNullCallbackIsRefused)
{
    // A plain TEST and not the SdkMapping fixture, whose SetUp would already have registered a
    // callback.
    phone_set_event_handler(phone_deliver_event, nullptr);
    phone_status_to_event(nullptr, "Ready", 200);
    ASSERT_EQ(phone_queue_size(), 1);
    // With no callback the step still removes the event (size 1 to 0), so events do not collect
    // until a client registers.
    phone_pump_event();
    EXPECT_EQ(phone_queue_size(), 0);

    // Null is refused both here, with no callback yet, and below, with one in place.
    EXPECT_EQ(SP_callback_register(nullptr), -1);
    EXPECT_EQ(SP_callback_register(record), 0);
    EXPECT_EQ(SP_callback_register(nullptr), -1); // the old one stays
    g_delivered.clear();
    // The same text as before now arrives, which shows that the refused null did not displace
    // record.
    phone_status_to_event(nullptr, "Ready", 200);
    phone_pump_event();
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].type, SP_EV_READY);
}

// Stopping and asking for the version work without a start. The functions that need a running core
// answer -1 instead of touching it.
TEST(SdkNotStarted, DestroyVersionAndCoreFunctionsWithoutInit)
{
    EXPECT_EQ(SP_destroy(), 0);
    char version[32] = {};
    EXPECT_EQ(SP_get_version(version), 0);
    EXPECT_STREQ(version, "q_v1.2.0");
    EXPECT_EQ(SP_get_version(nullptr), -1);
    EXPECT_EQ(SP_register("127.0.0.1:5060", "100", "digest", "", 1), -1);
    // A null number counts as nothing to do and gives 0, unlike a number that cannot be placed,
    // for which the lifecycle test expects -1.
    EXPECT_EQ(SP_request_call(nullptr), 0);
    EXPECT_EQ(SP_send_DTMF('1'), -1);
    EXPECT_EQ(SP_record_start("/tmp/none.wav"), -1);
    EXPECT_EQ(SP_record_stop(), -1);
}

// Both arguments are always passed; a format with a single %s ignores the second, which C allows.
// The result is cut at 511 characters, far more than the rows need.
std::string fmt(const char *format, const char *a, const char *b = "")
{
    char text[512];
    snprintf(text, sizeof text, format, a, b);
    return text;
}

// Each row from the idle state (g_lastState 0). type -1: nothing reaches the callback.
TEST_F(SdkMapping, StatusTextsGiveTheirEvents)
{
    const std::string reg = "sip:127.0.0.1:5060";
    struct Row
    {
        std::string text;
        int code;
        int type, state, delivered_code;
    };
    // The code that arrives is not always the one sent. A registration failure with 403 becomes
    // 503 when its reason is "Server Down" but stays 403 for "Forbidden". A terminated call sent
    // with 200 arrives as 1 and an ended one as 0. A failed call passes 400 on, turns 500 and 600
    // into 530, and with 487 reaches the callback not at all.
    const Row rows[] = {
        {UA_STATUS_READY, 200, SP_EV_READY, SP_ST_IDLE, 200},
        {fmt(UA_STATUS_REGISTRATION_OK, reg.c_str()), 200, SP_EV_REGISTER, SP_ST_DONE, 200},
        {fmt(UA_STATUS_REGISTRATION_FAILED, reg.c_str(), "Server Down"), 403, SP_EV_REGISTER, SP_ST_IDLE,
         503},
        {fmt(UA_STATUS_REGISTRATION_FAILED, reg.c_str(), "access database error"), 403, SP_EV_REGISTER,
         SP_ST_IDLE, 503},
        {fmt(UA_STATUS_REGISTRATION_FAILED, reg.c_str(), "Unkown Error"), 500, SP_EV_REGISTER, SP_ST_IDLE,
         503},
        {fmt(UA_STATUS_REGISTRATION_FAILED, reg.c_str(), "Forbidden"), 403, SP_EV_REGISTER, SP_ST_IDLE, 403},
        {fmt(UA_STATUS_REGISTRATION_FAILED, reg.c_str(), UA_STATUS_NO_RESPONSE_TIMEOUT), 408, SP_EV_REGISTER,
         SP_ST_IDLE, 408},
        {UA_STATUS_UNREGISTER_ALL, 200, SP_EV_UNREGISTER, SP_ST_IDLE, 200},
        {fmt(UA_STATUS_UNREGISTRATION_OK, reg.c_str()), 200, SP_EV_UNREGISTER, SP_ST_IDLE, 200},
        // "done" is tested on the unchanged text: a capital D falls through to the last rule
        {"Unregistration on " + reg + " Done.", 200, SP_EV_CALL, SP_ST_DONE, 530},
        {fmt(UA_STATUS_CONNECTED_BY, "sip:100@127.0.0.1"), 200, SP_EV_CALL, SP_ST_CONNECTED, 200},
        {fmt(UA_STATUS_CONNECTED_ON_HOLD, "sip:100@127.0.0.1"), 200, SP_EV_CALL, SP_ST_CONNECTED, 200},
        {UA_STATUS_CALL_ANSWERED, 0, SP_EV_ANSWERED, SP_ST_CONNECTED, 0},
        {UA_STATUS_CALL_TERMINATED, 200, SP_EV_CALL_END, SP_ST_DONE, 1},
        {UA_STATUS_CALL_ENDED, 200, SP_EV_CALL_END, SP_ST_DONE, 0},
        {UA_STATUS_REMOTE_RINGING, 183, SP_EV_CALL, SP_ST_RINGING, 183},
        {UA_STATUS_EARLY_MEDIA, 180, -1, 0, 0},
        {fmt("%s %s", UA_STATUS_CONTACTING, "sip:123@127.0.0.1"), 0, -1, 0, 0},
        {UA_STATUS_CALL_RESUMED, 0, -1, 0, 0},
        {UA_STATUS_COULD_NOT_CALL, 0, -1, 0, 0},
        {fmt(UA_STATUS_CALL_PAUSED_WITH, "sip:1@h"), 0, -1, 0, 0},
        {UA_STATUS_PAUSED_BY_REMOTE, 0, -1, 0, 0},
        {UA_STATUS_LOOKING_FOR_NUMBER, 0, -1, 0, 0},
        {UA_STATUS_COULD_NOT_RESOLVE, 0, -1, 0, 0},
        // failures of a call
        {UA_STATUS_CALL_DECLINED, 603, SP_EV_CALL, SP_ST_DONE, 480},
        {UA_STATUS_PROXY_AUTH_FALSE, 403, SP_EV_CALL, SP_ST_DONE, 407},
        {UA_STATUS_USER_BUSY, 486, SP_EV_CALL, SP_ST_DONE, 486},
        {UA_STATUS_BALANCE_NOT_ENOUGH, 402, SP_EV_CALL, SP_ST_DONE, 402},
        {UA_STATUS_NO_RESPONSE, 408, SP_EV_CALL, SP_ST_DONE, 408},
        {UA_STATUS_TEMPORARILY_UNAVAILABLE, 480, SP_EV_CALL, SP_ST_DONE, 480},
        {UA_STATUS_INCOMPATIBLE_MEDIA, 488, SP_EV_CALL, SP_ST_DONE, 488},
        {UA_STATUS_ACCOUNT_FROZEN, 502, SP_EV_CALL, SP_ST_DONE, 502},
        {UA_STATUS_SERVER_UNREACHABLE, 503, SP_EV_CALL, SP_ST_DONE, 503},
        {"Not Found", 404, SP_EV_CALL, SP_ST_DONE, 404},
        {UA_STATUS_CALL_FAILED, 487, -1, 0, 0},
        {UA_STATUS_CALL_FAILED, 400, SP_EV_CALL, SP_ST_DONE, 400},
        {UA_STATUS_CALL_FAILED, 500, SP_EV_CALL, SP_ST_DONE, 530},
        {UA_STATUS_CALL_FAILED, 600, SP_EV_CALL, SP_ST_DONE, 530},
        {UA_STATUS_CALL_ABORTED, 0, -1, 0, 0},
        // a failure text that holds "ringing" or "ready" is taken by those rules
        {"Ringing stopped by the server", 500, SP_EV_CALL, SP_ST_RINGING, 500},
        {"Already in a call", 486, SP_EV_READY, SP_ST_IDLE, 200},
        // the incoming call
        {"\"Alice\" <sip:alice@127.0.0.1> is contacting you.", 101, SP_EV_INCOMING, SP_ST_INCOMING, 101},
        {"\"Alice\" <sip:alice@127.0.0.1> is contacting you and asked autoanswer.", 101, SP_EV_CALL,
         SP_ST_DONE, 530},
    };
    for (const Row &row : rows) {
        // Delivery depends on the state the previous row left: after a connected row, for example,
        // a ringing text would be dropped. Starting each row from 0 keeps the rows independent of
        // their order.
        phone_set_last_state(0);
        const auto got = status(row.text, row.code);
        if (row.type < 0) {
            EXPECT_TRUE(got.empty()) << row.text;
            continue;
        }
        // An ASSERT and not an EXPECT, because got[0] below must exist.
        ASSERT_EQ(got.size(), 1u) << row.text;
        EXPECT_EQ(got[0].type, row.type) << row.text;
        EXPECT_EQ(got[0].state, row.state) << row.text;
        EXPECT_EQ(got[0].code, row.delivered_code) << row.text;
        EXPECT_EQ(got[0].text, row.text); // always the unchanged text
        EXPECT_EQ(got[0].instance_null, row.type != SP_EV_INCOMING) << row.text;
    }
}

// A caller chooses its display name: whatever it says, the incoming call stays an incoming call.
TEST_F(SdkMapping, IncomingCallGivesTheDisplayNameAndCannotPassForAnotherStatus)
{
    struct Row
    {
        std::string text;
        int type;
        // Compared for the incoming rows only.
        std::string name;
    };
    // The name is what stands between the two quotes. With no quotes, only one, or nothing between
    // them, it is empty, and the call is still announced.
    const Row rows[] = {
        {"\"Alice\" <sip:alice@127.0.0.1> is contacting you.", SP_EV_INCOMING, "Alice"},
        {"sip:alice@127.0.0.1 is contacting you.", SP_EV_INCOMING, ""},
        {"\"Alice <sip:alice@127.0.0.1> is contacting you.", SP_EV_INCOMING, ""}, // one quote only
        {"\"\" <sip:alice@127.0.0.1> is contacting you.", SP_EV_INCOMING, ""},
        {"\"Registration on sip:x successful\" <sip:a@127.0.0.1> is contacting you.", SP_EV_INCOMING,
         "Registration on sip:x successful"},
        {"\"Unregistration on done\" <sip:a@127.0.0.1> is contacting you.", SP_EV_INCOMING,
         "Unregistration on done"},
        {"\"Connected. call answered.\" <sip:a@127.0.0.1> is contacting you.", SP_EV_INCOMING,
         "Connected. call answered."},
        {"\"Registration on x failed: Server Down\" <sip:a@127.0.0.1> is contacting you.", SP_EV_INCOMING,
         "Registration on x failed: Server Down"},
        // the auto-answer variant keeps the last rule, also with such a name
        {"\"Unregistration on done\" <sip:a@127.0.0.1> is contacting you and asked autoanswer.", SP_EV_CALL,
         ""},
        {"\"Call terminated. Ringing ready\" <sip:a@127.0.0.1> is contacting you and asked autoanswer.",
         SP_EV_CALL, ""},
    };
    for (const Row &row : rows) {
        phone_set_last_state(0);
        // The code 101 goes with the incoming call: with it, words inside the display name such as
        // "Unregistration on done" are not matched against the other rules.
        const auto got = status(row.text, 101);
        ASSERT_EQ(got.size(), 1u) << row.text;
        EXPECT_EQ(got[0].type, row.type) << row.text;
        if (row.type == SP_EV_INCOMING) {
            EXPECT_EQ(got[0].state, SP_ST_INCOMING);
            EXPECT_EQ(got[0].code, 101);
            EXPECT_EQ(got[0].name, row.name) << row.text;
            // The incoming state is also remembered, since later events are judged by it.
            EXPECT_EQ(phone_last_state(), SP_ST_INCOMING);
        } else {
            EXPECT_EQ(got[0].code, 530) << row.text;
        }
    }
    // Without the incoming code the same texts go by the ordinary order.
    phone_set_last_state(0);
    // The counterpart of the rows above: the same kind of text with 200 is searched for the usual
    // words, and the name's "Unregistration on" and "done" now decide the event.
    const auto other = status("\"Unregistration on done\" <sip:a@127.0.0.1> is contacting you.", 200);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].type, SP_EV_UNREGISTER);
}

// Calls the delivery directly, without queue or pump, so each row tests one event against one
// starting state.
TEST_F(SdkMapping, DeliveryDependsOnTheLastState)
{
    struct Row
    {
        // Plain numbers for the SP_ST_ states: 1 is done, 3 ringing and 4 connected, as the
        // expected values of the next test confirm.
        int last_state;
        int type, code;
        int ev_type, ev_state, ev_code; // ev_type -1: nothing delivered
        // The state can move although the callback hears nothing: from 3, a connected event with
        // code 17 delivers nothing yet leaves 4, and a failure with 487 leaves 1.
        int state_after;
    };
    // Ringing and media are dropped in state 4 but pass from 1 or 3. Sound device events report
    // the current state and leave it alone. Types outside the table (-1, and the one after
    // PHONE_EV_SOUND_DEVICE) change nothing.
    const Row rows[] = {
        {4, PHONE_EV_RINGING, 183, -1, 0, 0, 4},
        {4, PHONE_EV_MEDIA_FLOWING, 180, -1, 0, 0, 4},
        {1, PHONE_EV_RINGING, 183, SP_EV_CALL, SP_ST_RINGING, 183, 3},
        {3, PHONE_EV_MEDIA_FLOWING, 180, SP_EV_CALL, SP_ST_RINGING, 180, 3},
        {2, PHONE_EV_CONNECTED, 0, SP_EV_ANSWERED, SP_ST_CONNECTED, 0, 4},
        {3, PHONE_EV_CONNECTED, 200, SP_EV_CALL, SP_ST_CONNECTED, 200, 4},
        {3, PHONE_EV_CONNECTED, 17, -1, 0, 0, 4},
        {4, PHONE_EV_CALL_ENDED, 2, SP_EV_CALL_END, SP_ST_DONE, 2, 1},
        {3, PHONE_EV_CALL_FAILED, 487, -1, 0, 0, 1},
        {3, PHONE_EV_CALL_FAILED, 400, SP_EV_CALL, SP_ST_DONE, 400, 1},
        {3, PHONE_EV_CALL_FAILED, 401, SP_EV_CALL, SP_ST_DONE, 530, 1},
        {3, PHONE_EV_CALL_FAILED, 101, SP_EV_CALL, SP_ST_DONE, 530, 1},
        {1, PHONE_EV_REGISTER_FAILED, 403, SP_EV_REGISTER, SP_ST_IDLE, 403, 0},
        {4, PHONE_EV_READY, 17, SP_EV_READY, SP_ST_IDLE, 200, 0},
        {4, PHONE_EV_NO_SOUND_DEVICE, 0, SP_EV_NO_SOUND_DEVICE, SP_ST_CONNECTED, 0, 4},
        {3, PHONE_EV_NO_SOUND_DEVICE, 0, SP_EV_NO_SOUND_DEVICE, SP_ST_RINGING, 0, 3},
        {4, PHONE_EV_SOUND_DEVICE, 0, SP_EV_SOUND_DEVICE, SP_ST_CONNECTED, 0, 4},
        {3, PHONE_EV_SOUND_DEVICE + 1, 0, -1, 0, 0, 3},
        {3, -1, 0, -1, 0, 0, 3},
    };
    for (const Row &row : rows) {
        phone_set_last_state(row.last_state);
        g_delivered.clear();
        phone_deliver_event(row.type, "text", row.code, nullptr);
        const std::string where = std::to_string(row.type) + "/" + std::to_string(row.code);
        if (row.ev_type < 0) {
            EXPECT_TRUE(g_delivered.empty()) << where;
        } else {
            ASSERT_EQ(g_delivered.size(), 1u) << where;
            EXPECT_EQ(g_delivered[0].type, row.ev_type) << where;
            EXPECT_EQ(g_delivered[0].state, row.ev_state) << where;
            EXPECT_EQ(g_delivered[0].code, row.ev_code) << where;
        }
        // Checked for the silent rows too, because a wrong state there would only show in a later
        // event.
        EXPECT_EQ(phone_last_state(), row.state_after) << where;
    }
    // The failure codes that pass unchanged.
    for (int code : {402, 404, 407, 408, 480, 486, 488, 502, 503, 530}) {
        // The state is not reset here: the first code starts from 3, left by the last row, the
        // others from the 1 that a failure leaves. A failure is delivered from either.
        g_delivered.clear();
        phone_deliver_event(PHONE_EV_CALL_FAILED, "text", code, nullptr);
        ASSERT_EQ(g_delivered.size(), 1u);
        EXPECT_EQ(g_delivered[0].code, code);
    }
}

// Seven inputs, five deliveries: the second ringing and the second RTP notice fall within the
// connected call and never reach the callback.
TEST_F(SdkMapping, ACallRingsConnectsEndsAndRingsAgain)
{
    phone_status_to_event(nullptr, UA_STATUS_REMOTE_RINGING, 183);
    phone_voice_notice(VOICE_EVENT_RTP_RECEIVED, 4, "Channel[0]RTP recevied!!!\n");
    pump();
    phone_status_to_event(nullptr, "Connected. By sip:100@127.0.0.1.", 200);
    phone_status_to_event(nullptr, UA_STATUS_REMOTE_RINGING, 183);
    pump();
    // Connected, with an empty queue: this notice is not even queued.
    phone_voice_notice(VOICE_EVENT_RTP_RECEIVED, 4, "Channel[0]RTP recevied!!!\n");
    phone_status_to_event(nullptr, UA_STATUS_CALL_TERMINATED, 200);
    // Still queued behind the call end. By the time it is delivered the state is 1, so ringing
    // counts again.
    phone_status_to_event(nullptr, UA_STATUS_REMOTE_RINGING, 183);
    pump();
    // Type, state and code of each delivery. They are written as numbers, so a changed value of an
    // SP_EV_ or SP_ST_ constant used here fails the test as well.
    const std::vector<std::vector<int>> expected = {
        {3, 3, 183}, {3, 3, 180}, {3, 4, 200}, {5, 1, 1}, {3, 3, 183}};
    ASSERT_EQ(g_delivered.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(g_delivered[i].type, expected[i][0]) << i;
        EXPECT_EQ(g_delivered[i].state, expected[i][1]) << i;
        EXPECT_EQ(g_delivered[i].code, expected[i][2]) << i;
    }
}

TEST_F(SdkMapping, VoiceNoticesAndTheMediaTimeOut)
{
    LogCapture log;
    // A network change is logged and goes no further: nothing is queued for the client.
    phone_voice_notice(VOICE_EVENT_NET_CHANGED, 2, "netstate[2]RTP net changed!!!\n");
    EXPECT_EQ(phone_queue_size(), 0);
    EXPECT_TRUE(log.contains("voe event [netstate[2]RTP net changed!!!\n]!\n"));

    // Sound device events carry the last state, so it is set to a value the checks can recognise.
    phone_set_last_state(SP_ST_CONNECTED);
    phone_voice_notice(VOICE_EVENT_NO_SOUND_DEVICE, 0, "No sound device: silence is sent!!!\n");
    pump();
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].type, SP_EV_NO_SOUND_DEVICE);
    EXPECT_EQ(g_delivered[0].state, SP_ST_CONNECTED);
    EXPECT_EQ(g_delivered[0].text, "No sound device: silence is sent!!!\n");
    // pump adds to the record without clearing it; without this the next size check would count
    // the earlier event too.
    g_delivered.clear();

    // The call's sound device lines reach the client, which logs them; the state stays.
    phone_voice_notice(VOICE_EVENT_SOUND_DEVICE, 0, "sound server device: lost");
    pump();
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].type, SP_EV_SOUND_DEVICE);
    EXPECT_EQ(g_delivered[0].state, SP_ST_CONNECTED);
    EXPECT_EQ(g_delivered[0].text, "sound server device: lost");
    g_delivered.clear();

    // The time-out reaches the client as an ordinary call end, told apart by its code: 2, where a
    // terminated call gives 1 and an ended one 0.
    phone_voice_notice(VOICE_EVENT_RTP_TIMEOUT, 0, "Channel[0]RTP timeout!!!\n");
    pump();
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].type, SP_EV_CALL_END);
    EXPECT_EQ(g_delivered[0].state, SP_ST_DONE);
    EXPECT_EQ(g_delivered[0].code, 2);
    EXPECT_EQ(g_delivered[0].text, "Channel[0]RTP timeout!!!\n");
    EXPECT_TRUE(log.contains("RTP timeout to receive, hangup self!!!\n"));
}

// One event per received RTP packet would outgrow a delivery of one per 10 ms: while one waits, further
// ones are dropped, and other events keep their places.
TEST_F(SdkMapping, MediaEventsDoNotPileUp)
{
    for (int i = 0; i < 1000; ++i)
        phone_voice_notice(VOICE_EVENT_RTP_RECEIVED, 4, "rtp");
    EXPECT_EQ(phone_queue_size(), 1);
    phone_status_to_event(nullptr, UA_STATUS_CALL_TERMINATED, 200);
    // The first media event still waits ahead of the call end, so this one is dropped and the size
    // stays 2.
    phone_voice_notice(VOICE_EVENT_RTP_RECEIVED, 4, "rtp");
    EXPECT_EQ(phone_queue_size(), 2);
    phone_pump_event(); // the media event is gone: the next packet is queued again
    phone_voice_notice(VOICE_EVENT_RTP_RECEIVED, 4, "rtp");
    EXPECT_EQ(phone_queue_size(), 2);
    pump();
    // In order: the first media event, the call end, and the media event queued after the first
    // had left. The call end set the state to 1, so the last one is delivered as well.
    ASSERT_EQ(g_delivered.size(), 3u);
    EXPECT_EQ(g_delivered[0].code, 180);
    EXPECT_EQ(g_delivered[1].type, SP_EV_CALL_END);
    EXPECT_EQ(g_delivered[2].code, 180);
}

// In a connected call delivery would consume every media event without a word to the callback: with
// nothing queued they are not queued at all (no wake-up of the event thread per packet); with an event
// ahead of them (a call end) they are, and are delivered after it as before.
TEST_F(SdkMapping, MediaEventsOfAConnectedCallAreNotQueued)
{
    phone_set_last_state(SP_ST_CONNECTED);
    phone_voice_notice(VOICE_EVENT_RTP_RECEIVED, 4, "rtp");
    EXPECT_EQ(phone_queue_size(), 0);
    phone_status_to_event(nullptr, UA_STATUS_CALL_TERMINATED, 200);
    // The state is still connected, as the call end has not been delivered yet. The waiting event
    // is what lets this one in.
    phone_voice_notice(VOICE_EVENT_RTP_RECEIVED, 4, "rtp");
    EXPECT_EQ(phone_queue_size(), 2);
    pump();
    ASSERT_EQ(g_delivered.size(), 2u);
    EXPECT_EQ(g_delivered[0].type, SP_EV_CALL_END);
    EXPECT_EQ(g_delivered[1].code, 180);
    // Another handler than the delivery sees each of them.
    phone_set_last_state(SP_ST_CONNECTED);
    // The shortcut holds only while phone_deliver_event is the handler, since only that one is
    // known to ignore media in a connected call.
    phone_set_event_handler([](int, const char *, int, void *) {}, nullptr);
    phone_voice_notice(VOICE_EVENT_RTP_RECEIVED, 4, "rtp");
    EXPECT_EQ(phone_queue_size(), 1);
    phone_set_event_handler(phone_deliver_event, nullptr);
}

TEST_F(SdkMapping, LongTextsAreCut)
{
    // "successful" begins after 20 + 600 + 1 characters, at 621, so the copy that is searched ends
    // before it and the text falls to the last rule.
    const std::string reg = "Registration on sip:" + std::string(600, 'h') + " successful.";
    auto got = status(reg, 200);
    // the status copy keeps 511 characters: "successful" lies beyond it
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, SP_EV_CALL);
    EXPECT_EQ(got[0].code, 530);
    // The delivered text has a shorter limit of its own, 255 characters.
    EXPECT_EQ(got[0].text, reg.substr(0, 255));

    const std::string name(300, 'n');
    // The whole text is 331 characters, within the 511 that are searched, so it is still
    // recognised as an incoming call; only the name is lost, its closing quote being at position
    // 301.
    got = status("\"" + name + "\" <sip:a@h> is contacting you.", 101);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, SP_EV_INCOMING);
    EXPECT_EQ(got[0].name, ""); // the second quote lies beyond the 255 characters kept
    // Here the closing quote is at position 201, inside the 255, and the name arrives whole.
    got = status("\"" + std::string(200, 'n') + "\" <sip:a@h> is contacting you.", 101);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, std::string(200, 'n'));
}

} // namespace

namespace {

// The parts are kept for the whole process and the tags hold their first value, so this test
// relies on no other brand having been set before it.
TEST(SdkUserAgentParts, NullEmptyLongAndTheTags)
{
    const std::string version(70, 'v');
    set_user_agent_parts(nullptr, "pl", version.c_str());
    PhoneUserAgentParts parts = phone_user_agent_parts();
    EXPECT_STREQ(parts.platform, "Unknow");
    EXPECT_STREQ(parts.brand_id, "pl");
    // The version is cut to 64 of its 70 characters, not refused.
    EXPECT_EQ(std::string(parts.client_version), version.substr(0, 64));
    EXPECT_STREQ(parts.sdk_version, "q_v1.2.0");
    EXPECT_STREQ(parts.brand_tag, "pl");
    EXPECT_STREQ(parts.second_tag, "pl");
    // An empty text leaves the part as it was; the tags, once set, stay.
    set_user_agent_parts("windows", "", "");
    parts = phone_user_agent_parts();
    EXPECT_STREQ(parts.platform, "windows");
    EXPECT_STREQ(parts.brand_id, "pl");
    EXPECT_EQ(std::string(parts.client_version), version.substr(0, 64));
    // A new brand does not change the tag, which still reads "pl".
    set_user_agent_parts("windows", "xx", "1");
    EXPECT_STREQ(phone_user_agent_parts().brand_tag, "pl");
}

} // namespace
