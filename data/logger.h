// The client's text log ("<brand id>.log" in the log folder) and the small per-request logs of the
// service requests. Any thread may write; logging never fails a caller.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

class CLogger
{
  public:
    // Sets the log folder to GetDataPath(relativeFolder) and the main log's file name to name + ".log".
    // Nothing is written before Init.
    void Init(std::string_view relativeFolder, std::string_view name);
    // Stops logging: nothing is written until the next Init.
    void Close();

    // Appends "[YYYY-MM-DD hh:mm:ss] " + the formatted text + "\n" to the main log. A log that has grown
    // past 1 MiB is deleted first. Never pass outside text as the format: use "%s".
    void Write(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // Replaces the file `fileName` of the log folder by "[YYYY-MM-DD hh:mm:ss]\n" and `text` exactly as
    // given.
    void WriteFile(std::string_view fileName, std::string_view text);

    // The per-request log of a service request: logName + ".log" holding
    // "nRet=%d, <url>\n\n[SendData]\n<sent>\n[RecvData]\n<received>", with every secret masked.
    void WriteRequestLog(std::string_view logName, int nRet, std::string_view url, std::string_view sent,
                         std::string_view received);

    // The log folder (GBK, ending in "/") and the main log's path; empty before Init.
    std::string Folder() const;
    std::string MainLogPath() const;

  private:
    mutable std::mutex m_lock;
    std::string m_folder;
    std::string m_fileName;
};

// The text of a per-request log, masked (what WriteRequestLog writes after its time line).
std::string FormatRequestLog(int nRet, std::string_view url, std::string_view sent,
                             std::string_view received);

extern CLogger g_logger;
