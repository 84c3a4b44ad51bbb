/*
 * Carries service notices to windows inside posted messages and reads them back on the receiving
 * side.
 */
#include "ui/window_sink.h"

#include <memory>

void CWindowSink::Post(NotifyTarget target, Notice notice)
{
    // Copied out first: argument evaluation order is unspecified, and the notice is moved in the
    // same call.
    const UINT msg = notice.msg;
    const WPARAM wParam = notice.wParam;
    const LPARAM lParam = notice.lParam;
    ::PostMessage(static_cast<HWND>(target), msg, wParam, lParam, MessageData(std::move(notice)));
}

void InstallWindowSink()
{
    SetNotifySink(std::make_shared<CWindowSink>());
}

const Notice *NoticeOf(const MessageData &data)
{
    // The pointer form yields null for empty or foreign data instead of throwing.
    return std::any_cast<Notice>(&data);
}

std::uint64_t NoticeRun(const MessageData &data)
{
    const Notice *notice = NoticeOf(data);
    return notice != nullptr ? notice->run : 0;
}
