// The notification sink of the service layer on the window layer: each notice of a request worker, a
// detection or a download becomes one posted window message to its window, with the whole notice (run
// number, request name, task copy) as the message's data. Installed once at start-up.
#pragma once

#include <cstdint>

#include "platform/window/window.h"
#include "service/notify_sink.h"

class CWindowSink : public INotifySink
{
  public:
    void Post(NotifyTarget target, Notice notice) override;
};

// Installs a CWindowSink as the service layer's sink.
void InstallWindowSink();

// The notice a service message carries (null when the message has none, e.g. one a test posted by hand).
const Notice *NoticeOf(const MessageData &data);
// The run number of that notice; 0 when there is none.
std::uint64_t NoticeRun(const MessageData &data);
