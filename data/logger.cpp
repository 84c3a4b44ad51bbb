#include "data/logger.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "data/folders.h"
#include "data/log_mask.h"

CLogger g_logger;

namespace {

constexpr long kMaxLogSize = 1048576;

std::tm LocalNow()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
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
    std::lock_guard lk(m_lock);
    if (m_fileName.empty() || !format)
        return;
    std::string path = m_folder + m_fileName;
    MakeDirectories(path);
    std::string fs = FsName(path);

    struct stat st;
    if (stat(fs.c_str(), &st) == 0 && st.st_size > kMaxLogSize)
        unlink(fs.c_str());

    // Each line opens and closes the file, so the log survives a crash up to its last line.
    std::FILE *f = std::fopen(fs.c_str(), "ab");
    if (!f)
        return;
    fchmod(fileno(f), 0600);
    std::tm tm = LocalNow();
    std::fprintf(f, "[%04d-%02d-%02d %02d:%02d:%02d] ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(f, format, ap);
    va_end(ap);
    std::fputc('\n', f);
    std::fclose(f);
}

void CLogger::WriteFile(std::string_view fileName, std::string_view text)
{
    std::lock_guard lk(m_lock);
    if (m_fileName.empty() || fileName.empty() || fileName.find('/') != std::string_view::npos)
        return;
    std::string path = m_folder;
    path.append(fileName);
    MakeDirectories(path);
    std::FILE *f = std::fopen(FsName(path).c_str(), "wb");
    if (!f)
        return;
    fchmod(fileno(f), 0600);
    std::tm tm = LocalNow();
    std::fprintf(f, "[%04d-%02d-%02d %02d:%02d:%02d]\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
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
