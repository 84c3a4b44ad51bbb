// The XML answer readers (result code, sign-on and validate-password values) over arbitrary answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/session_info.h"
#include "fuzz_state.h"
#include "service/request_run.h"
#include "service/server_detector.h"
#include "service/service_messages.h"
#include "service/service_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ResetSharedRecords();
    RequestRun run;
    run.recvData.assign(reinterpret_cast<const char *>(data), size);
    int rc = run.ParseRspCode();
    if (rc < 0)
        std::abort(); // an XML result is a number or 101
    if (rc != 0)
        return 0;
    if (ApplySignOnAnswer(run) != 0)
        std::abort();
    int v = ApplyValidateAnswer(run, "C42BAA0B08E7B455");
    if (v != 0 && v != RESULT_UNREADABLE)
        std::abort();
    for (char c : g_session.uid) {
        if (c < '0' || c > '9')
            std::abort(); // only a numeric uid is ever taken
    }
    if (g_detector.Servers().size() > size)
        std::abort();
    return 0;
}
