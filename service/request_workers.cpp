// The request names and their workers: the one list of the names CServiceRequest::Start knows.
#include <string_view>

#include "service/request_run.h"
#include "service/service_messages.h"
#include "service/service_queries.h"
#include "service/service_request.h"

namespace {
// sign-on, then validate-password, then the balance query; the first non-zero result, else the balance's.
int LoginProc(RequestRun &run)
{
    int rc = SignOnStep(run);
    if (rc != 0)
        return rc;
    rc = ValidatePasswordStep(run);
    if (rc != 0)
        return rc;
    return BalanceStep(run);
}

int ReportInfoBeforeProc(RequestRun &run)
{
    int install = InstallReportStep(run);
    int upload = ActLogStep(run);
    return upload != 0 ? upload : install;
}

int GetUserInfoProc(RequestRun &run)
{
    int messages = ServerMessageStep(run);
    int jump = RechargeJumpStep(run);
    return jump != 0 ? jump : messages;
}

int BalanceProc(RequestRun &run)
{
    BalanceStep(run);
    return 0;
}

struct WorkerEntry
{
    const char *name;
    int (*proc)(RequestRun &);
};

const WorkerEntry kWorkers[] = {
    {"Login", LoginProc},
    {"CheckNewVersion", SignOnStep},
    {"Heart", HeartBeatStep},
    {"SignOut", SignOutStep},
    {"ReportInfoBefore", ReportInfoBeforeProc},
    {"ReportInfoAfter", ReportedServerStep},
    {"GetUserInfo", GetUserInfoProc},
    {"Balance", BalanceProc},
    {"ChangePassword", ChangePasswordStep},
    {"CheckContact", CheckContactStep},
    {"DownloadContact", DownloadContactStep},
    {"ShowNumber", ShowNumberStep},
    {"CheckActivateEmail", CheckActivateEmailStep},
    {"SendActivateEmail", SendActivateEmailStep},
    {"Unbind", UnbindStep},
    {"SendBindEmail", SendBindEmailStep},
    {"BindMobile", BindMobileStep},
    {"SendBindMobile", SendBindMobileStep},
};
} // namespace

int RunRequestWorker(RequestRun &run)
{
    for (const WorkerEntry &w : kWorkers) {
        if (run.name == w.name)
            return w.proc(run);
    }
    return RESULT_UNREADABLE;
}

bool IsRequestName(std::string_view name)
{
    for (const WorkerEntry &w : kWorkers) {
        if (name == w.name)
            return true;
    }
    return false;
}
