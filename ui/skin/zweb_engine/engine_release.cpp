#include "ui/skin/zweb_engine/engine_release.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <QFile>
#include <QWebEngineProfile>

#include "ui/skin/zweb_engine/engine_pages.h"

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21
#endif

namespace {

QByteArray ReadProcFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The real path of the engine library, as the processes' smaps name it (empty when not found).
QByteArray EngineLibraryPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&QWebEngineProfile::defaultProfile), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    char real[PATH_MAX];
    return realpath(info.dli_fname, real) != nullptr ? QByteArray(real) : QByteArray();
}

void PageOut(pid_t pid, const QByteArray &library)
{
    const std::vector<EngineRange> ranges =
        ReleasableRanges(ReadProcFile(QStringLiteral("/proc/%1/smaps").arg(pid)), library);
    if (ranges.empty())
        return;
    std::vector<iovec> parts;
    for (const EngineRange &r : ranges)
        parts.push_back({reinterpret_cast<void *>(r.start), r.length});
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0u));
    if (process < 0)
        return;
    syscall(SYS_process_madvise, process, parts.data(), parts.size(), MADV_PAGEOUT, 0u);
    close(process);
}

} // namespace

void ReleaseEnginePages(const std::vector<pid_t> &pageProcesses)
{
    static const QByteArray library = EngineLibraryPath();
    if (library.isEmpty())
        return;
    malloc_trim(0);
    // This process's mappings first: a page it still shares with a page process is then that process's
    // alone, which the kernel pages out only when no other process maps it.
    for (const EngineRange &r : ReleasableRanges(ReadProcFile(QStringLiteral("/proc/self/smaps")), library))
        madvise(reinterpret_cast<void *>(r.start), r.length, MADV_DONTNEED);
    for (pid_t pid : pageProcesses) {
        if (pid > 0)
            PageOut(pid, library);
    }
}
