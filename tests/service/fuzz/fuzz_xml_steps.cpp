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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static ServiceHarness h;
    if (!h.Serve(data, size))
        return 0;
    const std::size_t bodySize = size - 1;
    ResetSharedRecords();
    SetStepSession();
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
    Check(g_detector.Servers().size() <= bodySize);
    return 0;
}
