// Refused calls through the whole chain: the far end's final answer (SIPp, run once per row with
// scenarios/call_refuse.xml), the SIP layer's mapping, the core's status text and the SDK's event codes.
// Also the call that cannot be placed at all.
#include <gtest/gtest.h>

#include <iostream>

#include "e2e_fixture.h"
#include "phone_sdk.h"

using namespace e2e;

namespace {

struct Row
{
    const char *answer; // the far end's status line
    const char *header; // one more header line of the answer
    const char *text;   // the event text; null: the SDK delivers no failure event
    int code;           // the event code
};

const Row kRows[] = {
    {"486 Busy Here", "X-Row: busy", "User is busy.", 486},
    {"603 Decline", "X-Row: declined", "Call declined.", 480},
    {"403 Forbidden", "X-Row: forbidden", "Proxy Auth false!!", 407},
    {"403 Your balance is not enough", "X-Row: balance", "Field's balance is not enough", 402},
    {"403 Forbidden", "Reason: balance is not enough", "Field's balance is not enough", 402},
    {"404 Not Found", "X-Row: not found", "Not Found", 404},
    {"480 Temporarily Unavailable", "X-Row: unavailable", "User is temporarily unavailable.", 480},
    {"408 Request Timeout", "X-Row: timeout", "Call failed.", 408},
    {"500 Server Internal Error", "X-Row: server error", "Call failed.", 530},
    {"503 Service Unavailable", "X-Row: server down", "Server unreachable", 530},
    {"600 Busy Everywhere", "X-Row: busy everywhere", "User does not want to be disturbed.", 530},
    {"487 User Invalid", "X-Row: account expired", "Account has expired", 503},
    {"499 Refused", "Reason: User Freeze", "Account has frozen", 502},
    {"488 Not Acceptable Here", "X-Row: not acceptable", "Not Acceptable Here", 488},
    {"487 Request Terminated", "X-Row: terminated", nullptr, 0},
    {"400 Bad Request", "X-Row: bad request", "Call failed.", 400},
};

TEST(SdkCallFailures, EveryFinalAnswerReachesTheSdkWithItsCode)
{
    voice_without_devices(); // no media needed
    Service service;
    std::string error;
    ASSERT_TRUE(service.start({}, &error)) << error;
    ASSERT_TRUE(start_sdk());

    // A call that cannot be placed at all (no account yet, so the number has no domain) fails at once.
    SP_request_call(kNumber);
    std::optional<SdkEvent> unplaced = events().next(5s);
    ASSERT_TRUE(unplaced);
    EXPECT_EQ(SP_EV_CALL, unplaced->type);
    EXPECT_EQ(SP_ST_DONE, unplaced->state);
    EXPECT_EQ(530, unplaced->code) << describe(*unplaced);

    std::optional<SdkEvent> reg = register_account(service.server_text());
    ASSERT_TRUE(reg && reg->code == 200) << service.log();

    std::string table; // what was seen, row by row
    for (const Row &row : kRows) {
        SCOPED_TRACE(std::string(row.answer) + " / " + row.header);
        ASSERT_TRUE(service.restart_sipp(
            {.call_part = "call_refuse.xml", .marks = {{"@STATUS@", row.answer}, {"@HEADER@", row.header}}}));
        EXPECT_EQ(0, SP_request_call(kNumber));
        std::optional<SdkEvent> ringing = events().next(10s);
        ASSERT_TRUE(ringing) << service.log();
        EXPECT_EQ(describe({3, 3, "Remote ringing...", 183}), describe(*ringing)) << "the far end's Trying";
        std::vector<SdkEvent> seen;
        if (row.text) {
            std::optional<SdkEvent> failed = events().next(10s);
            ASSERT_TRUE(failed) << service.log();
            seen.push_back(*failed);
            EXPECT_EQ(describe({3, 1, row.text, row.code}), describe(*failed));
        }
        // SIPp ends once the client has acknowledged the answer.
        ASSERT_EQ(0, service.wait_exit(10s)) << service.log();
        std::vector<SdkEvent> more = events().drain(row.text ? 50ms : 300ms);
        EXPECT_EQ("(none)", describe_all(more));
        seen.insert(seen.end(), more.begin(), more.end());
        table += std::string(row.answer) + " / " + row.header + " -> " +
                 (seen.empty() ? "(none)\n" : describe_all(seen));
    }
    EXPECT_EQ(0, SP_destroy());
    std::cout << table;
}

} // namespace
