// One file the download queue fetches, and the figures its notices carry.
#pragma once

#include <cstdint>
#include <string>

#include "service/notify_target.h"

struct DownloadTask
{
    NotifyTarget notify = 0;   // the window that receives the task's notices
    std::string name;          // shown with the progress
    std::string url;           // address of the file
    std::string path;          // target file path (GBK)
    std::int32_t total = 0;    // the length the answer announced (0 until known)
    std::int32_t received = 0; // bytes received so far
    std::int32_t state = 0;    // 0 pending or running, 1 ended verified complete, 2 failed
};
