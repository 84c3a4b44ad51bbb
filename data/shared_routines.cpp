/*
 * Classifies typed text by its bytes, builds a client id from a network address and the process
 * id, reads the names of the system and the default browser from desktop files, and writes desktop
 * entries. The browser lookup runs in stages: a mimeapps.list names an entry, the entry's Exec
 * line gives a command, and the command is cut down to a program name. Lookups that find nothing
 * give a fixed word or an empty text.
 */
#include "data/shared_routines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "data/file_store.h"
#include "data/folders.h"
#include "data/gbk_text.h"

namespace {

// True for an empty text as well, so an empty input goes on to the length test and ends as "uid"
// or "fixphone".
bool AllDigits(std::string_view t)
{
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects a text that AllDigits has accepted, because only the length and the leading characters
// are tested here. Eleven digits starting 13 pass, while those starting 12 fail, since '2' is not
// above '2'.
bool IsMobileDigits(std::string_view t)
{
    if (t.size() == 11)
        return t[0] == '1' && t[1] > '2';
    if (t.size() == 12)
        return t[0] == '0' && t[1] == '1' && t[2] > '2';
    return false;
}

std::string LowerAscii(std::string_view s)
{
    std::string out(s);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

std::string Unquote(std::string s)
{
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

// The value of `key` in the first group ([...]) named `group` of a desktop-style key file.
std::string KeyFileValue(const std::string &path, std::string_view group, std::string_view key)
{
    std::ifstream in(path);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (!t.empty() && t.front() == '[') {
            // Every group header sets this anew, so the next group's header also ends the wanted
            // one.
            inGroup = (t == "[" + std::string(group) + "]");
            continue;
        }
        if (!inGroup)
            continue;
        std::size_t eq = t.find('=');
        // Only the first '=' splits the line, so "Exec=env A=1 app" gives "env A=1 app". A key
        // with an empty value looks the same to the caller as a missing key.
        if (eq != std::string::npos && Trim(std::string_view(t).substr(0, eq)) == key)
            return Trim(std::string_view(t).substr(eq + 1));
    }
    return {};
}

// Folders that hold mimeapps.list and the folders of applications' desktop files, most important first.
void XdgFolders(std::vector<std::string> &config, std::vector<std::string> &apps)
{
    const char *home = std::getenv("HOME");
    const char *cfgHome = std::getenv("XDG_CONFIG_HOME");
    const char *dataHome = std::getenv("XDG_DATA_HOME");
    // A relative path counts as unset, and the folder under HOME is used instead.
    if (cfgHome && cfgHome[0] == '/')
        config.emplace_back(cfgHome);
    else if (home && home[0] == '/')
        config.push_back(std::string(home) + "/.config");
    config.emplace_back("/etc/xdg");
    if (dataHome && dataHome[0] == '/')
        apps.push_back(std::string(dataHome) + "/applications");
    else if (home && home[0] == '/')
        apps.push_back(std::string(home) + "/.local/share/applications");
    const char *dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = (dataDirs && *dataDirs) ? dataDirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // An empty part is skipped: "/a::/b" gives /a and /b. After a trailing colon, start equals the
    // size, which substr still accepts, and the loop then ends.
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        std::string d = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!d.empty() && d.front() == '/') {
            apps.push_back(d + "/applications");
            config.push_back(d + "/applications"); // older systems keep mimeapps.list beside the entries
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
}

// Quotes a path for the Exec line of a desktop entry. The value is unescaped as a string first, then
// as a quoted argument, so a reserved character takes two backslashes and a backslash four.
std::string QuoteExec(std::string_view path)
{
    std::string out = "\"";
    for (char c : path) {
        // The path a$b becomes "a\\$b". A percent sign is doubled because a single one would start
        // a field code such as %u.
        if (c == '\\')
            out += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$')
            out += "\\\\";
        else if (c == '%')
            out.push_back('%');
        if (c != '\\')
            out.push_back(c);
    }
    out.push_back('"');
    return out;
}

} // namespace

// The result is a string literal, so the caller must not free it.
const char *GetAccountType(std::string_view text)
{
    if (!AllDigits(text))
        return "email";
    return IsMobileDigits(text) ? "mobile" : "uid";
}

const char *GetNumberType(std::string_view text)
{
    if (!AllDigits(text))
        return "unknown";
    return IsMobileDigits(text) ? "mobile" : "fixphone";
}

const char *GetSearchType(std::string &buffer)
{
    // This has to come before the class tests, which know only capital letters: "ab12" becomes
    // "AB12" and is then cut to "AB".
    for (char &c : buffer) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (buffer.empty())
        return "unknown";
    auto cutAt = [&](auto keep) {
        auto it = std::find_if_not(buffer.begin(), buffer.end(), keep);
        buffer.erase(it, buffer.end());
    };
    // Where char is signed, a byte of 0x80 or above would be negative and never reach the last
    // test without this cast.
    auto first = static_cast<unsigned char>(buffer[0]);
    if (first >= '0' && first <= '9') {
        cutAt([](char c) { return c >= '0' && c <= '9'; });
        return "number";
    }
    if (first >= 'A' && first <= 'Z') {
        cutAt([](char c) { return c >= 'A' && c <= 'Z'; });
        return "kuaipin";
    }
    if (first >= 0x80) {
        cutAt([](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        return "name";
    }
    // Any other first byte, such as a space, leaves the buffer upper-cased but uncut.
    return "unknown";
}

std::string GetMacAddress()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return "UnKnown";
    // Interfaces in index order, as an adapter enumeration would give them; loopback has no address.
    const sockaddr_ll *best = nullptr;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        // An interface may come without an address, so the pointer is tested before its family is
        // read; AF_PACKET entries are those carrying a hardware address.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto *ll = reinterpret_cast<const sockaddr_ll *>(a->ifa_addr);
        if (ll->sll_halen != 6 ||
            std::all_of(ll->sll_addr, ll->sll_addr + 6, [](unsigned char b) { return b == 0; }))
            continue;
        // The lowest index wins whatever the order of the list.
        if (!best || ll->sll_ifindex < best->sll_ifindex)
            best = ll;
    }
    std::string out = "UnKnown";
    if (best) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02X-%02X-%02X-%02X-%02X-%02X", best->sll_addr[0], best->sll_addr[1],
                      best->sll_addr[2], best->sll_addr[3], best->sll_addr[4], best->sll_addr[5]);
        out = buf;
    }
    // best points into this list, so it may be freed only after the address has been formatted.
    freeifaddrs(list);
    return out;
}

// The process id keeps two clients running on one machine apart, even when both get "UnKnown" as
// their address.
std::string MakeClientId()
{
    return GetMacAddress() + "-" + std::to_string(static_cast<int>(getpid()));
}

std::string GetOsName()
{
    // The second file is read when the first cannot be opened or has no such line; a stream that
    // failed to open simply yields no lines.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) == 0) {
                // 12 is the length of "PRETTY_NAME=". Trimming comes before unquoting, as a
                // trailing blank or carriage return would hide the closing quote.
                std::string name = Utf8ToGbk(Unquote(Trim(std::string_view(line).substr(12))));
                return std::string(CutGbk(name, 99));
            }
        }
    }
    return {};
}

std::string ParseBrowserCommand(std::string_view command)
{
    std::string lower = LowerAscii(command);
    // Searching the lower-cased copy finds ".EXE" too: "C:\Apps\Foo.EXE" -x is cut to c:\apps\foo
    // with its opening quote, and the separator step below leaves foo.
    std::size_t exe = lower.find(".exe");
    std::string head;
    if (exe != std::string::npos) {
        head = lower.substr(0, exe);
    } else {
        // A command without ".exe": its first word, quoted or not.
        std::string_view v(lower);
        while (!v.empty() && v.front() == ' ')
            v.remove_prefix(1);
        if (!v.empty() && v.front() == '"') {
            v.remove_prefix(1);
            // Without a closing quote, find gives npos and the whole rest is taken.
            head = std::string(v.substr(0, v.find('"')));
        } else {
            head = std::string(v.substr(0, v.find(' ')));
        }
    }
    std::size_t sep = head.find_last_of("\\/");
    if (sep == std::string::npos || sep + 1 >= head.size())
        return "Unknown-Browser";
    return head.substr(sep + 1);
}

std::string GetBrowserName()
{
    std::vector<std::string> config, apps;
    XdgFolders(config, apps);
    std::string entry;
    for (const std::string &dir : config) {
        // Folders come before groups: an added association in a more important folder beats a
        // default in a later one.
        for (const char *group : {"Default Applications", "Added Associations"}) {
            std::string v = KeyFileValue(dir + "/mimeapps.list", group, "x-scheme-handler/http");
            if (!v.empty()) {
                // The value may be a list; "a.desktop;b.desktop;" gives a.desktop.
                entry = v.substr(0, v.find(';'));
                break;
            }
        }
        if (!entry.empty())
            break;
    }
    // The entry must be a bare file name, since it is joined to each applications folder below.
    if (entry.empty() || entry.find('/') != std::string::npos)
        return "Unknown-Browser";
    for (const std::string &dir : apps) {
        std::string path = dir + "/" + entry;
        if (access(path.c_str(), R_OK) != 0)
            continue;
        std::string exec = KeyFileValue(path, "Desktop Entry", "Exec");
        // The first readable entry decides; without a command it ends the search instead of giving
        // way to a less important folder.
        if (exec.empty())
            break;
        // A bare program name is looked up on the path, as the desktop would start it.
        std::string first = exec.substr(0, exec.find(' '));
        // ParseBrowserCommand needs a separator before the name, so "foo %u" becomes "/usr/bin/foo
        // %u" and gives "foo". Whether that file exists is not tested.
        if (first.find('/') == std::string::npos && !first.empty() && first.front() != '"')
            exec = "/usr/bin/" + exec;
        return ParseBrowserCommand(Utf8ToGbk(exec));
    }
    return "Unknown-Browser";
}

bool CreateShortcut(std::string_view linkPath, std::string_view targetPath)
{
    if (targetPath.find_first_of("\n\r") != std::string_view::npos)
        return false; // a line end cannot be written into an entry
    std::string link = FsName(linkPath);
    std::string target = FsName(targetPath);
    std::size_t slash = link.rfind('/');
    std::string name = link.substr(slash == std::string::npos ? 0 : slash + 1);
    // Only the last extension goes, so "My.App.desktop" shows as "My.App"; a name whose only dot
    // comes first is kept whole.
    if (std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.erase(dot);
    // A line end here would start a new line of the entry. It is replaced, not refused, because
    // the name is only shown while the target must stay exact.
    for (char &c : name) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    std::string text =
        "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + QuoteExec(target) + "\n";
    // A link without a slash has no folder to make. The byte search suits GBK, as '/' is never the
    // second byte of a character.
    if (slash != std::string::npos)
        MakeDirectories(std::string_view(linkPath).substr(0, linkPath.rfind('/') + 1));
    if (WriteFileAtomic(linkPath, text.data(), text.size()) != 0)
        return false;
    // The desktop starts an entry on the desktop only when it may be run.
    chmod(link.c_str(), 0700);
    return true;
}
