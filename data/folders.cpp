/*
 * Folder lookups read the environment anew on each call and keep no result. SpecialFolder lines up
 * candidates in UTF-8, and GbkFolder turns the first usable one into the GBK form, ending in "/",
 * that callers get. GetSubscriberPath checks the uid and then builds on GetDataPath, which builds
 * on GetDocumentsPath and creates the folders before it returns. Paths go back to UTF-8 through
 * FsName just before a system call.
 */
#include "data/folders.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/gbk_text.h"
#include "data/logger.h"

namespace {

std::string WithSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return path;
}

// The home folder in UTF-8, or empty.
std::string HomeFolder()
{
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    // The reentrant form: worker threads find their folders too.
    char buf[4096];
    passwd pw;
    passwd *found = nullptr;
    // getpwuid_r returns 0 with `found` null when the user has no entry, so both are tested.
    // pw_dir points into `buf`; the returned std::string copies it before the buffer goes.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_dir && pw.pw_dir[0] == '/')
        return pw.pw_dir;
    return {};
}

std::string ConfigFolder(const std::string &home)
{
    const char *cfg = std::getenv("XDG_CONFIG_HOME");
    if (cfg && cfg[0] == '/')
        return cfg;
    return home.empty() ? std::string() : home + "/.config";
}

// One entry ("XDG_DOCUMENTS_DIR" and the like) of user-dirs.dirs, with $HOME expanded; empty if absent.
std::string UserDirsEntry(const std::string &home, std::string_view key)
{
    std::string cfg = ConfigFolder(home);
    if (cfg.empty())
        return {};
    std::ifstream in(cfg + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        std::string_view v(line);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
            v.remove_prefix(1);
        // A line shorter than the key fails the first test, which keeps the second substr from
        // throwing on a start past the end. The "=" must follow at once, so a longer key that
        // begins with this one does not match.
        if (v.substr(0, key.size()) != key || v.substr(key.size(), 1) != "=")
            continue;
        v.remove_prefix(key.size() + 1);
        if (v.size() < 2 || v.front() != '"')
            return {};
        std::size_t close = v.find('"', 1);
        if (close == std::string_view::npos)
            return {};
        v = v.substr(1, close - 1);
        // With home "/home/u", the value "$HOME/Docs" gives "/home/u" + "/Docs".
        if (v.substr(0, 5) == "$HOME")
            return home.empty() ? std::string() : home + std::string(v.substr(5));
        if (!v.empty() && v.front() == '/')
            return std::string(v);
        return {};
    }
    return {};
}

// The GBK form of a UTF-8 folder name, or empty when GBK cannot hold it exactly.
std::string GbkFolder(const std::string &utf8)
{
    if (utf8.empty() || utf8.front() != '/')
        return {};
    std::string gbk = Utf8ToGbk(utf8);
    // Utf8ToGbk puts '?' for a character GBK lacks, and it comes back as '?', so the texts differ;
    // a name that really holds '?' survives the round trip.
    if (GbkToUtf8(gbk) != utf8)
        return {};
    return WithSlash(gbk);
}

std::string SpecialFolder(const char *envKey, const char *fallback)
{
    std::string home = HomeFolder();
    std::string candidates[] = {
        [&] {
            const char *v = std::getenv(envKey);
            return std::string(v ? v : "");
        }(),
        UserDirsEntry(home, envKey),
        home.empty() ? std::string() : home + "/" + fallback,
        home,
    };
    // No candidate is tested for existence: the first absolute one that GBK can hold wins, and
    // empty or relative ones drop out in GbkFolder.
    for (const std::string &c : candidates) {
        if (std::string gbk = GbkFolder(c); !gbk.empty())
            return gbk;
    }
    return {};
}

} // namespace

std::string GetDocumentsPath()
{
    std::string path = SpecialFolder("XDG_DOCUMENTS_DIR", "Documents");
    return path.empty() ? std::string("/") : path;
}

std::string GetDesktopPath()
{
    return SpecialFolder("XDG_DESKTOP_DIR", "Desktop");
}

std::string GetStartupPath()
{
    std::string cfg = ConfigFolder(HomeFolder());
    if (cfg.empty())
        return {};
    return GbkFolder(cfg + "/autostart");
}

void SplitModulePath(std::string &name, std::string &folder)
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return;
    std::string path = Utf8ToGbk(std::string_view(buf, static_cast<std::size_t>(n)));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    name = path.substr(slash + 1);
    folder = path.substr(0, slash + 1);
}

std::string GetDataPath(std::string_view relative)
{
    std::string path = GetDocumentsPath();
    // The documents path already ends in "/", so `relative` starts without one.
    path.append(relative);
    MakeDirectories(path);
    return path;
}

bool IsFolderSafeUid(std::string_view uid)
{
    if (uid.empty())
        return false;
    // Digits include neither '/' nor '.', so the uid stays a single folder name below the data
    // folder.
    for (char c : uid) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::string GetSubscriberPath(std::string_view uid)
{
    if (!IsFolderSafeUid(uid)) {
        g_logger.Write("refused uid [%.*s] as a folder name: not all digits", static_cast<int>(uid.size()),
                       uid.data());
        return {};
    }
    std::string relative(kDataFolder);
    relative.append(uid);
    // MakeDirectories stops at the last "/"; without this one the subscriber's own folder would
    // not be made.
    relative.push_back('/');
    return GetDataPath(relative);
}

bool IsDirectory(std::string_view path)
{
    struct stat st;
    return !path.empty() && stat(FsName(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void MakeDirectories(std::string_view path)
{
    // '/' is never a GBK trail byte (trail bytes are 0x40 and above), so a plain scan finds separators.
    std::string fs = FsName(path);
    // mkdir makes one level, so parents come first: "/a/b/c.dat" skips the root at position 0,
    // then tries "/a" and "/a/b".
    for (std::size_t pos = fs.find('/'); pos != std::string::npos; pos = fs.find('/', pos + 1)) {
        if (pos == 0)
            continue;
        std::string prefix = fs.substr(0, pos);
        struct stat st;
        if (stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        mkdir(prefix.c_str(), 0700);
    }
}

std::string FsName(std::string_view gbkPath)
{
    return GbkToUtf8(gbkPath);
}
