// How the service layer's workers tell windows that something has happened. Workers never call into a
// window: they post a notice, by value, to a window handle through the sink the window layer installs.
// Each notice carries the run number of the worker that posted it, so that the receiver can drop the
// late notice of a run that was abandoned (see CServiceRequest::IsCurrent and friends).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service/download_task.h"
#include "service/notify_target.h"
#include "service/request_names.h"

// Window messages of the service layer.
inline constexpr unsigned WM_DETECT_DONE = 2024;       // lParam 0 found, 1 failed
inline constexpr unsigned WM_DOWNLOAD_PROGRESS = 2025; // lParam 0 progress, 1 verified, 2 failed
inline constexpr unsigned WM_REQUEST_DONE = 2033;      // lParam the request's result code

struct Notice
{
    unsigned msg = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::uint64_t run = 0;                // run number of the request, detection or download that posted it
    RequestName name = RequestName::None; // WM_REQUEST_DONE: the request's name
    DownloadTask task;                    // WM_DOWNLOAD_PROGRESS: a copy of the current task
};

class INotifySink
{
  public:
    virtual ~INotifySink() = default;
    // Called on any thread; must not block on the user-interface thread. A notice for a window that is
    // gone is dropped.
    virtual void Post(NotifyTarget target, Notice notice) = 0;
};

// The sink notices go to; none (notices dropped) until one is installed.
void SetNotifySink(std::shared_ptr<INotifySink> sink);
std::shared_ptr<INotifySink> GetNotifySink();
// Posts through the installed sink; nothing when there is no sink or no target.
void PostNotice(NotifyTarget target, Notice notice);

// A fresh run number, unique in the process, never 0.
std::uint64_t NextRunNumber();
