// Giving back the web engine library's start-up pages (engine_pages.h) once the pages have settled.
#pragma once

#include <sys/types.h>

#include <vector>

// Gives back this process's releasable pages of the engine library and its free heap pages, and asks
// the kernel to page out those of each page process given. A page process can only be asked by a
// process allowed to (the kernel wants CAP_SYS_NICE, which root has): for any other user the page
// processes keep theirs, and nothing else changes.
void ReleaseEnginePages(const std::vector<pid_t> &pageProcesses);
