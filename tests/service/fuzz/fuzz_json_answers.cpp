// The JSON answer readers (result, balances, system messages, contact list) over arbitrary answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/local_store.h"
#include "data/session_info.h"
#include "fuzz_state.h"
#include "service/request_run.h"
#include "service/service_queries.h"
#include "service/service_request.h"

// Treats the input as one received answer: parses it once, passes the same run to the three
// appliers, then checks what they left in the shared session and contact store.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ResetSharedRecords();
    RequestRun run;
    run.recvData.assign(reinterpret_cast<const char *>(data), size);
    int rc = run.ParseJsonResult();
    (void)GetResultText(rc);
    if (rc != 0)
        return 0;
    ApplyBalanceAnswer(run, "C42BAA0B08E7B455");
    ApplyServerMessages(run);
    ApplyContactList(run);
    // The const operator[] yields null for a missing key; the non-const one would insert it.
    const Json::Value &list = static_cast<const Json::Value &>(run.json)["contactlist"];
    // The 1 is the service contact put in by the reset: three entries allow four contacts, a list
    // that is no array only one.
    if (g_localStore.Contacts().size() > 1 + (list.isArray() ? list.size() : 0))
        std::abort(); // one contact at most for each entry of this answer
    for (const SystemMessage &m : g_session.messages) {
        if (m.delay < 0 || m.delay > kMaxMessageSeconds || m.distime < 0 || m.distime > kMaxMessageSeconds ||
            m.width < 0 || m.width > kMaxMessagePixels || m.height < 0 || m.height > kMaxMessagePixels)
            std::abort();
        if (!m.url.empty() && !IsWebAddress(m.url))
            std::abort();
    }
    return 0;
}
