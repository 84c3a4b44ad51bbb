/*
 * Polls the three thread counters every 10 ms until all are 0 or the time is up; they are read
 * before the deadline, so even a timeout of 0 checks them once.
 */
#include "service/service_threads.h"

#include <unistd.h>

#include "service/downloader.h"
#include "service/server_detector.h"
#include "service/service_request.h"
#include "service/tick.h"

bool WaitServiceThreads(int timeoutMs)
{
    std::int64_t deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        if (RequestWorkersAlive() == 0 && DetectThreadsAlive() == 0 && DownloadThreadsAlive() == 0)
            return true;
        if (MonotonicMs() >= deadline)
            return false;
        usleep(10000);
    }
}
