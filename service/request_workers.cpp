// The request names and their workers: the one table of the requests CServiceRequest::Start knows, with
// the text of each name.
#include <cstddef>
#include <iterator>
#include <string_view>

#include "service/request_names.h"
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
    RequestName name;
    const char *text;
    int (*proc)(RequestRun &);
};

// In the order of RequestName, one row for each name from Login to kLastRequestName (checked below).
constexpr WorkerEntry kWorkers[] = {
    {RequestName::Login, "Login", LoginProc},
    {RequestName::CheckNewVersion, "CheckNewVersion", SignOnStep},
    {RequestName::Heart, "Heart", HeartBeatStep},
    {RequestName::SignOut, "SignOut", SignOutStep},
    {RequestName::ReportInfoBefore, "ReportInfoBefore", ReportInfoBeforeProc},
    {RequestName::ReportInfoAfter, "ReportInfoAfter", ReportedServerStep},
    {RequestName::GetUserInfo, "GetUserInfo", GetUserInfoProc},
    {RequestName::Balance, "Balance", BalanceProc},
    {RequestName::ChangePassword, "ChangePassword", ChangePasswordStep},
    {RequestName::CheckContact, "CheckContact", CheckContactStep},
    {RequestName::DownloadContact, "DownloadContact", DownloadContactStep},
    {RequestName::ShowNumber, "ShowNumber", ShowNumberStep},
    {RequestName::CheckActivateEmail, "CheckActivateEmail", CheckActivateEmailStep},
    {RequestName::SendActivateEmail, "SendActivateEmail", SendActivateEmailStep},
    {RequestName::Unbind, "Unbind", UnbindStep},
    {RequestName::SendBindEmail, "SendBindEmail", SendBindEmailStep},
    {RequestName::BindMobile, "BindMobile", BindMobileStep},
    {RequestName::SendBindMobile, "SendBindMobile", SendBindMobileStep},
};

constexpr bool EveryNameInOrder()
{
    if (std::size(kWorkers) != static_cast<std::size_t>(kLastRequestName))
        return false;
    for (std::size_t i = 0; i < std::size(kWorkers); ++i) {
        if (static_cast<std::size_t>(kWorkers[i].name) != i + 1)
            return false;
    }
    return true;
}
static_assert(EveryNameInOrder(), "the worker table lists every request name once, in order");

// The row of a request name; null for None and for a value beyond the list.
const WorkerEntry *FindWorker(RequestName name)
{
    const std::size_t i = static_cast<std::size_t>(name);
    if (i < 1 || i > std::size(kWorkers))
        return nullptr;
    return &kWorkers[i - 1];
}
} // namespace

int RunRequestWorker(RequestRun &run)
{
    const WorkerEntry *w = FindWorker(run.name);
    return w != nullptr ? w->proc(run) : RESULT_UNREADABLE;
}

const char *RequestNameText(RequestName name)
{
    const WorkerEntry *w = FindWorker(name);
    return w != nullptr ? w->text : "";
}

bool IsRequestName(RequestName name)
{
    return FindWorker(name) != nullptr;
}

bool IsRequestName(std::string_view text)
{
    for (const WorkerEntry &w : kWorkers) {
        if (text == w.text)
            return true;
    }
    return false;
}
