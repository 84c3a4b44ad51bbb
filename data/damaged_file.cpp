/*
 * Renames a data file that did not load whole to a time-stamped name in its own folder, then
 * deletes the oldest such copies beyond the limit. No index of the copies is kept: the folder is
 * listed and each name parsed back into stamp and sequence. That order of age decides the next
 * free name, what is deleted and how the copies are reported.
 */
#include "data/damaged_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <unistd.h>

#include "data/folders.h"
#include "data/logger.h"

namespace {

constexpr char kDamagedMark[] = ".damaged-";

struct Copy
{
    std::string stamp; // YYYYMMDD-HHMMSS
    int sequence;      // 1 for the plain name, else its "-N"
    std::string name;
};

// Parses "<name>.damaged-YYYYMMDD-HHMMSS[-N]".
bool ParseCopy(std::string_view entry, std::string_view name, Copy &out)
{
    std::size_t mark = sizeof kDamagedMark - 1;
    // The length is tested first, so the substr calls below stay in range. The 15 is the stamp: 8
    // digits, a dash, 6 digits.
    if (entry.size() < name.size() + mark + 15 || entry.substr(0, name.size()) != name ||
        entry.substr(name.size(), mark) != kDamagedMark)
        return false;
    std::string_view rest = entry.substr(name.size() + mark);
    std::string_view stamp = rest.substr(0, 15);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        if (i == 8 ? stamp[i] != '-' : !digit)
            return false;
    }
    int sequence = 1;
    rest.remove_prefix(15);
    if (!rest.empty()) {
        // A dash and one to three digits, so the number stays at 999 or below and cannot overflow.
        if (rest.size() < 2 || rest.size() > 4 || rest[0] != '-')
            return false;
        sequence = 0;
        for (char c : rest.substr(1)) {
            if (c < '0' || c > '9')
                return false;
            sequence = sequence * 10 + (c - '0');
        }
    }
    out = {std::string(stamp), sequence, std::string(entry)};
    return true;
}

void SplitPath(std::string_view path, std::string &folder, std::string &name)
{
    std::string fs = FsName(path);
    std::size_t slash = fs.rfind('/');
    // The folder keeps its final slash, so folder + name is a usable path even for a bare file
    // name.
    folder = slash == std::string::npos ? "./" : fs.substr(0, slash + 1);
    name = slash == std::string::npos ? fs : fs.substr(slash + 1);
}

std::vector<Copy> ListCopies(const std::string &folder, const std::string &name)
{
    std::vector<Copy> copies;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return copies;
    while (dirent *e = ::readdir(dir)) {
        Copy c;
        if (ParseCopy(e->d_name, name, c))
            copies.push_back(std::move(c));
    }
    ::closedir(dir);
    // Stamps have a fixed width with the year first, so text order is time order. Sequences
    // compare as numbers; as text, "-10" would come before "-2".
    std::sort(copies.begin(), copies.end(), [](const Copy &a, const Copy &b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.sequence < b.sequence;
    });
    return copies;
}

} // namespace

std::vector<std::string> DamagedCopies(std::string_view path)
{
    std::string folder, name;
    SplitPath(path, folder, name);
    std::vector<std::string> out;
    for (const Copy &c : ListCopies(folder, name))
        out.push_back(folder + c.name);
    return out;
}

int KeepDamagedFile(std::string_view path, std::string_view reason)
{
    std::string folder, name;
    SplitPath(path, folder, name);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string source = folder + name;
    std::string base = source + kDamagedMark + stamp;
    // A copy made in the same second follows the newest of that second, so that names keep their order.
    int sequence = 0;
    // The highest sequence counts, not the number of copies: with -2, -3 and -4 left after
    // pruning, the next is -5. Counting would give -4 again, and rename silently replaces an
    // existing target.
    for (const Copy &c : ListCopies(folder, name)) {
        if (c.stamp == stamp)
            sequence = std::max(sequence, c.sequence);
    }
    std::string target = sequence == 0 ? base : base + "-" + std::to_string(sequence + 1);
    if (::rename(source.c_str(), target.c_str()) != 0) {
        // Saved before the logger runs, as its calls may change errno.
        int error = errno;
        g_logger.Write("DamagedFile: %.*s (%.*s), not moved aside: %s", static_cast<int>(path.size()),
                       path.data(), static_cast<int>(reason.size()), reason.data(), std::strerror(error));
        return -1;
    }
    g_logger.Write("DamagedFile: %.*s (%.*s), kept beside it with %s", static_cast<int>(path.size()),
                   path.data(), static_cast<int>(reason.size()), reason.data(),
                   target.substr(source.size()).c_str());
    // Listed again so that the copy just made counts towards the limit.
    std::vector<Copy> copies = ListCopies(folder, name);
    // With four copies and a limit of 3, only index 0, the oldest, goes. Adding to i avoids the
    // unsigned wrap that size() - 3 would have with fewer copies.
    for (std::size_t i = 0; i + kKeptDamagedCopies < copies.size(); ++i)
        ::unlink((folder + copies[i].name).c_str());
    return 0;
}
