// The download queue: tasks fetched one after another on one download thread, each with one HTTP GET
// written to its target path, the window told of the progress and of the verified (or failed) end.
#pragma once

#include <cstdint>
#include <memory>

#include "service/download_task.h"

struct DownloadQueueState;

class CDownloader
{
  public:
    CDownloader();
    // Abandons a running download: the thread finishes its current step, posts nothing more, deletes
    // the partial file and ends by itself.
    ~CDownloader();
    CDownloader(const CDownloader &) = delete;
    CDownloader &operator=(const CDownloader &) = delete;

    // Appends a copy of the task.
    void Add(const DownloadTask &task);
    // Starts the download thread unless it runs already.
    void Run();
    // True while a download thread works for this queue.
    bool Running() const;
    // The run number every notice of this queue carries.
    std::uint64_t Number() const;

  private:
    std::shared_ptr<DownloadQueueState> m_state;
};

// Fetches the queue's first task, sends its notices, removes it; true when more tasks remain. The body
// of the download thread, callable directly by checks.
bool DownloadNext(const std::shared_ptr<DownloadQueueState> &state);

// Number of download threads in the process that have not ended completely, their thread-local objects
// destroyed (tests wait for 0 before they end).
int DownloadThreadsAlive();
