/*
 * Log lines and per-request logs are built here and written under the folder and name that Init
 * sets. An empty m_fileName is the off switch that both writers test. m_lock guards the two names
 * and also covers the whole append to the main log, so lines from several threads do not mix. The
 * outcome of an append is reported to the save-failure register only after the lock is released.
 */
#include "data/logger.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "data/file_store.h"
#include "data/folders.h"
#include "data/log_mask.h"
#include "data/save_failures.h"

CLogger g_logger;

namespace {

constexpr long kMaxLogSize = 1048576;

std::tm LocalNow()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's struct instead of a shared static one, so threads can call
    // this at the same time.
    localtime_r(&now, &tm);
    return tm;
}

// "[YYYY-MM-DD hh:mm:ss" of now, then `end`.
std::string TimeLine(const char *end)
{
    std::tm tm = LocalNow();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d%s", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, end);
    return stamp;
}

// Appends the line whole or not at all: what a failed write added is cut off again. 0, or the errno.
int AppendLine(const std::string &fs, const std::string &line)
{
    int fd = ::open(fs.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    // The mode given to open counts only when the file is created; this sets it on an existing log
    // too.
    fchmod(fd, 0600);
    struct stat st;
    // -1 marks an unknown length, in which case a failed write is not cut back.
    off_t before = fstat(fd, &st) == 0 ? st.st_size : -1;
    int error = 0;
    const char *p = line.data();
    std::size_t left = line.size();
    // write may take only part of the line, so the loop goes on with the rest; a call interrupted
    // by a signal is simply repeated.
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            error = w < 0 ? errno : EIO;
            break;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    if (error != 0 && before >= 0)
        (void)!ftruncate(fd, before);
    // An error from close is reported only if no write error came before it, so the first cause is
    // kept.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

} // namespace

void CLogger::Init(std::string_view relativeFolder, std::string_view name)
{
    std::string folder = GetDataPath(relativeFolder);
    std::lock_guard lk(m_lock);
    m_folder = std::move(folder);
    m_fileName.assign(name);
    m_fileName.append(".log");
}

void CLogger::Close()
{
    std::lock_guard lk(m_lock);
    m_folder.clear();
    m_fileName.clear();
}

std::string CLogger::Folder() const
{
    std::lock_guard lk(m_lock);
    return m_folder;
}

std::string CLogger::MainLogPath() const
{
    std::lock_guard lk(m_lock);
    return m_fileName.empty() ? std::string() : m_folder + m_fileName;
}

void CLogger::Write(const char *format, ...)
{
    std::string path;
    int error = 0;
    {
        std::lock_guard lk(m_lock);
        if (m_fileName.empty() || !format)
            return;
        path = m_folder + m_fileName;
        MakeDirectories(path);
        std::string fs = FsName(path);

        struct stat st;
        // The size is tested before the append, so the file can pass the limit by its last line;
        // the next call then deletes it and starts anew.
        if (stat(fs.c_str(), &st) == 0 && st.st_size > kMaxLogSize)
            unlink(fs.c_str());

        std::string line = TimeLine("] ");
        va_list ap;
        va_start(ap, format);
        // Formatting takes two passes, one to measure and one to write, and each uses up its
        // argument list, hence the copy.
        va_list count;
        va_copy(count, ap);
        int n = std::vsnprintf(nullptr, 0, format, count);
        va_end(count);
        if (n > 0) {
            std::size_t at = line.size();
            // The extra byte is for the terminating zero of vsnprintf and is trimmed afterwards.
            // With the 22-character time prefix and n = 5, the line grows to 28 and shrinks to 27
            // before the newline is added.
            line.resize(at + static_cast<std::size_t>(n) + 1);
            std::vsnprintf(line.data() + at, static_cast<std::size_t>(n) + 1, format, ap);
            line.resize(at + static_cast<std::size_t>(n));
        }
        va_end(ap);
        line.push_back('\n');
        // Each line opens and closes the file, so the log survives a crash up to its last line.
        error = AppendLine(fs, line);
    }
    // This must stay outside the lock: a failure handler may log or ask for the log path, and
    // m_lock is not recursive.
    if (error != 0)
        NoteSaveFailure(path, error, false); // the log cannot tell of itself
    else
        NoteSaveSuccess(path);
}

void CLogger::WriteFile(std::string_view fileName, std::string_view text)
{
    std::string path;
    {
        std::lock_guard lk(m_lock);
        // A name with a slash would lead to another folder, so it is dropped without a word, as is
        // any call while logging is off.
        if (m_fileName.empty() || fileName.empty() || fileName.find('/') != std::string_view::npos)
            return;
        path = m_folder;
    }
    path.append(fileName);
    std::string bytes = TimeLine("]\n");
    bytes.append(text);
    // Replaced whole, so that a save that fails leaves the previous log of the request.
    WriteFileAtomic(path, bytes.data(), bytes.size());
}

std::string FormatRequestLog(int nRet, std::string_view url, std::string_view sent, std::string_view received)
{
    std::string text = "nRet=" + std::to_string(nRet) + ", " + MaskQuerySecrets(url) + "\n\n[SendData]\n";
    text += MaskXmlSecrets(sent);
    text += "\n[RecvData]\n";
    text += MaskXmlSecrets(received);
    return text;
}

void CLogger::WriteRequestLog(std::string_view logName, int nRet, std::string_view url, std::string_view sent,
                              std::string_view received)
{
    std::string name(logName);
    name.append(".log");
    WriteFile(name, FormatRequestLog(nRet, url, sent, received));
}
