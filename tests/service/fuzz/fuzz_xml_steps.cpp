// The XML message steps as their workers run them, over arbitrary answers: the first input byte chooses
// the step, the rest is the answer's body, served by a loopback server. Whatever the answer, a step's
// result is a number the windows know how to show, and the session record and the server list keep
// values the client can use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "data/session_info.h"
#include "fuzz_state.h"
#include "loopback_harness.h"
#include "service/request_run.h"
#include "service/server_detector.h"
#include "service/service_endpoints.h"
#include "service/service_messages.h"
#include "service/service_request.h"

namespace {
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

int (*const kSteps[])(RequestRun &) = {SignOnStep,  ValidatePasswordStep, HeartBeatStep,
                                       SignOutStep, ActLogStep,           ReportedServerStep};

struct Harness : LoopbackHarness
{
    Harness()
    {
        SetServiceEndpoints({"127.0.0.1", server.Port(), "127.0.0.1", server.Port()});
        g_session.ReadVersionInfo();
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Harness h;
    if (size < 1 || size > 300000)
        return 0;
    std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
    h.server.SetAnswer("HTTP/1.0 200 OK\r\n\r\n" + body);

    ResetSharedRecords();
    {
        auto lk = g_session.Lock();
        g_session.accountType = "mobile";
        g_session.mobile = "13800000000";
        g_session.password = "123456";
        g_session.workKey = "C42BAA0B08E7B455";
    }
    const std::string cltver = [] {
        auto lk = g_session.Lock();
        return g_session.cltver;
    }();

    RequestRun run;
    int rc = kSteps[data[0] % std::size(kSteps)](run);
    Check(rc >= 0 && rc <= 1000000); // a code, 100 or 101: never a negative success or failure text
    (void)GetResultText(rc);

    {
        auto lk = g_session.Lock();
        for (char c : g_session.uid)
            Check(c >= '0' && c <= '9'); // only a numeric uid is ever taken
        Check(g_session.updateKind >= 0 && g_session.updateKind <= 2);
        Check(g_session.latestVersion != cltver || g_session.updateKind == 0); // never an update to ourselves
        Check(g_session.cltver == cltver);
    }
    for (const ServerEntry &e : g_detector.Servers())
        Check(e.ip[sizeof e.ip - 1] == '\0' && e.port == 0 && e.replies == 0 && e.total == 0);
    Check(g_detector.Servers().size() <= body.size());
    return 0;
}
