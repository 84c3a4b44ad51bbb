/*
 * Runs each request on its own detached thread and lets only an object's newest run report back.
 * Start marks the old run abandoned and installs a new one under the lock; Worker carries it out,
 * copies its texts into the shared state and posts the notice. A run reaches that state through a
 * pointer that does not keep it alive, so a worker may outlast its CServiceRequest. The worker
 * counter covers the whole process.
 */
#include "service/service_request.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include <json/reader.h>

#include "data/gbk_text.h"
#include "data/logger.h"
#include "service/http_client.h"
#include "service/notify_sink.h"
#include "service/request_run.h"

namespace {
std::atomic<int> g_workers{0};

struct CodeText
{
    int code;
    const char *utf8;
};
// Kept in UTF-8 and turned into GBK on lookup. 100 and 101 have no row, so they get the fallback
// text with the number in it.
const CodeText kTexts[] = {
    {1, "密钥过期"},
    {2, "账号密码错误"},
    {3, "服务器错误"},
    {4, "本地报文错误"},
    {5, "签名错误"},
    {205, "此手机号已绑定其他账号"},
    {206, "此手机号已绑定此账号"},
    {209, "未绑定手机号"},
    {210, "密码错误"},
    {218, "邮箱已存在"},
    {219, "邮箱不存在"},
    {220, "此邮箱已绑定其他账号"},
    {221, "邮箱未绑定"},
    {222, "邮箱已绑定, 需要激活"},
    {-1, "无该用户备份数据"},
    {-2, "验证失败"},
    {-3, "获取联系人失败"},
    {-4, "品牌ID不支持"},
};

} // namespace

// What the object and its runs share: the current run and the texts of the last finished one.
struct RequestShared
{
    // Guards all the other fields, which the owner's thread and the workers both use.
    mutable std::mutex lock;
    // Stays set after the run has finished, so IsCurrent still accepts a notice that is handled
    // later.
    std::shared_ptr<RequestRun> current;
    RequestName name = RequestName::None;
    NotifyTarget notify = 0;
    std::string sendData;
    std::string recvData;
};

std::string GetResultText(int code)
{
    for (const CodeText &t : kTexts) {
        if (t.code == code)
            return Utf8ToGbk(t.utf8);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "连接服务器失败(code:%d)", code);
    return Utf8ToGbk(buf);
}

namespace {
void Worker(std::shared_ptr<RequestRun> run)
{
    // Stands as the result when RunRequestWorker throws, so the window still gets a notice.
    int result = RESULT_UNREADABLE;
    try {
        result = RunRequestWorker(*run);
    } catch (const std::exception &) {
        // nothing a worker meets may end the program
    }
    if (auto shared = run->owner.lock()) {
        bool post = false;
        {
            std::lock_guard<std::mutex> lk(shared->lock);
            if (!run->Abandoned() && shared->current == run) {
                shared->sendData = run->sendData;
                shared->recvData = run->recvData;
                post = true;
            }
        }
        // Posted outside the lock; the second test drops a run that was abandoned after the texts
        // were copied.
        if (post && !run->Abandoned()) {
            Notice notice;
            notice.msg = WM_REQUEST_DONE;
            notice.lParam = result;
            notice.run = run->number;
            notice.name = run->name;
            PostNotice(run->notify, std::move(notice));
        }
    }
    // Running counts the owners of the run, so giving it up here is what turns Running false. It
    // comes before the counter drops, so a count of 0 means no worker still holds a run.
    run.reset();
    --g_workers;
}
} // namespace

CServiceRequest::CServiceRequest() : m_shared(std::make_shared<RequestShared>()) {}

CServiceRequest::~CServiceRequest()
{
    Abandon();
}

void CServiceRequest::Abandon()
{
    std::lock_guard<std::mutex> lk(m_shared->lock);
    if (m_shared->current)
        m_shared->current->abandoned = true;
}

void CServiceRequest::Start(NotifyTarget notify, RequestName name)
{
    std::shared_ptr<RequestRun> run;
    {
        std::lock_guard<std::mutex> lk(m_shared->lock);
        if (m_shared->current)
            m_shared->current->abandoned = true;
        m_shared->current.reset();
        m_shared->notify = notify;
        m_shared->name = name;
        m_shared->sendData.clear();
        m_shared->recvData.clear();
        // By now the old run is abandoned and the texts are cleared, so a name that starts nothing
        // still resets the object.
        if (!IsRequestName(name))
            return;
        run = std::make_shared<RequestRun>();
        run->number = NextRunNumber();
        run->name = name;
        run->notify = notify;
        run->owner = m_shared;
        m_shared->current = run;
    }
    // Counted before the thread exists; otherwise RequestWorkersAlive could give 0 while a worker
    // is just starting.
    ++g_workers;
    std::thread(Worker, std::move(run)).detach();
}

bool CServiceRequest::IsCurrent(std::uint64_t run) const
{
    std::lock_guard<std::mutex> lk(m_shared->lock);
    return m_shared->current && m_shared->current->number == run && !m_shared->current->Abandoned();
}

bool CServiceRequest::Running() const
{
    std::lock_guard<std::mutex> lk(m_shared->lock);
    return m_shared->current && m_shared->current.use_count() > 1;
}

RequestName CServiceRequest::Name() const
{
    std::lock_guard<std::mutex> lk(m_shared->lock);
    return m_shared->name;
}

NotifyTarget CServiceRequest::Notify() const
{
    std::lock_guard<std::mutex> lk(m_shared->lock);
    return m_shared->notify;
}

std::string CServiceRequest::SendData() const
{
    std::lock_guard<std::mutex> lk(m_shared->lock);
    return m_shared->sendData;
}

std::string CServiceRequest::RecvData() const
{
    std::lock_guard<std::mutex> lk(m_shared->lock);
    return m_shared->recvData;
}

int RequestWorkersAlive()
{
    return g_workers.load();
}
