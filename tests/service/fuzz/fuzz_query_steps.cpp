// The JSON queries' steps as their workers run them, over arbitrary answers: the first input byte
// chooses the request, the rest is the answer's body, served by a loopback server. Whatever the answer,
// the session record keeps values the windows can use and the contact store at most one contact per
// entry of the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include <json/json.h>

#include "data/local_store.h"
#include "data/session_info.h"
#include "fuzz_state.h"
#include "loopback_harness.h"
#include "service/http_client.h"
#include "service/request_run.h"
#include "service/service_endpoints.h"
#include "service/service_queries.h"
#include "service/service_request.h"

namespace {
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

const RequestName kNames[] = {
    RequestName::GetUserInfo,        RequestName::Balance,           RequestName::ChangePassword,
    RequestName::CheckContact,       RequestName::DownloadContact,   RequestName::ShowNumber,
    RequestName::CheckActivateEmail, RequestName::SendActivateEmail, RequestName::Unbind,
    RequestName::SendBindEmail,      RequestName::BindMobile,        RequestName::SendBindMobile,
    RequestName::ReportInfoBefore,
};

bool Flag(int32_t v)
{
    return v == 0 || v == 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static ServiceHarness h;
    if (!h.Serve(data, size))
        return 0;
    const RequestName name = kNames[data[0] % std::size(kNames)];
    ResetSharedRecords();
    SetStepSession();

    RequestRun run;
    run.name = name;
    int rc = RunRequestWorker(run);
    (void)GetResultText(rc);

    {
        auto lk = g_session.Lock();
        Check(g_session.uid == "10001");
        Check(Flag(g_session.showNumber) && Flag(g_session.emailActive) && Flag(g_session.rechargeJump));
        Check(g_session.contactNum >= 0);
        for (const SystemMessage &m : g_session.messages) {
            Check(m.delay >= 0 && m.delay <= kMaxMessageSeconds && m.distime >= 0 &&
                  m.distime <= kMaxMessageSeconds);
            Check(m.width >= 0 && m.width <= kMaxMessagePixels && m.height >= 0 &&
                  m.height <= kMaxMessagePixels);
            Check(m.url.empty() || IsWebAddress(m.url));
        }
    }
    const Json::Value &list = static_cast<const Json::Value &>(run.json)["contactlist"];
    Check(g_localStore.Contacts().size() <= 1 + (list.isArray() ? list.size() : 0));
    return 0;
}
