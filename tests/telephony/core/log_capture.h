// Collects the texts that the telephony engine logs while an instance lives (one at a time).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ua_log.h"

class LogCapture
{
  public:
    LogCapture() { ua_log_set_capture(&LogCapture::receive, this); }
    ~LogCapture() { ua_log_set_capture(nullptr, nullptr); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The number of texts equal to `text` (at any level, or at `level` when given).
    int count(const std::string &text, int level = 0) const
    {
        std::lock_guard<std::mutex> lock(lock_);
        int n = 0;
        for (const auto &entry : entries_) {
            if (entry.second == text && (level == 0 || entry.first == level))
                ++n;
        }
        return n;
    }
    bool contains(const std::string &text, int level = 0) const { return count(text, level) > 0; }
    // Texts that contain `part`.
    int count_containing(const std::string &part) const
    {
        std::lock_guard<std::mutex> lock(lock_);
        int n = 0;
        for (const auto &entry : entries_) {
            if (entry.second.find(part) != std::string::npos)
                ++n;
        }
        return n;
    }
    std::vector<std::pair<int, std::string>> entries() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return entries_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(lock_);
        entries_.clear();
    }

  private:
    static void receive(int level, const char *text, void *self)
    {
        auto *capture = static_cast<LogCapture *>(self);
        std::lock_guard<std::mutex> lock(capture->lock_);
        capture->entries_.emplace_back(level, text);
    }

    mutable std::mutex lock_;
    std::vector<std::pair<int, std::string>> entries_;
};
