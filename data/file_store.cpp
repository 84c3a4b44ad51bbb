#include "data/file_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/folders.h"
#include "data/save_failures.h"

namespace {

// Closes a descriptor when it goes out of scope.
class Fd
{
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

  private:
    int m_fd;
};

bool WriteAll(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

constexpr char kTempMark[] = ".tmp.";
constexpr std::size_t kTempRandom = 6; // the letters and digits mkostemp puts in place of XXXXXX

bool IsTemporaryOf(std::string_view entry, std::string_view name)
{
    std::size_t mark = sizeof kTempMark - 1;
    if (entry.size() != name.size() + mark + kTempRandom || entry.substr(0, name.size()) != name ||
        entry.substr(name.size(), mark) != kTempMark)
        return false;
    for (char c : entry.substr(name.size() + mark)) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum)
            return false;
    }
    return true;
}

// How long after a file's last change its times are known to have moved on: past a tick of the kernel's
// coarse clock, which stamps files, and past the whole-second (or two-second) times of file systems that
// keep no finer ones.
constexpr std::int64_t kSettleNs = 2'000'000'000;

std::int64_t Ns(const timespec &t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The stamp of a file from its stat; `now` is the clock read before the stat, so that a change after
// the stat has a later time than the stamp's when the stamp is settled.
FileStamp Stamp(const struct stat &st, const timespec &now)
{
    FileStamp stamp;
    stamp.known = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    std::int64_t last = std::max(Ns(st.st_mtim), Ns(st.st_ctim));
    stamp.settled = Ns(now) - last >= kSettleNs;
    return stamp;
}

timespec Now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

FileStamp StampFd(int fd)
{
    timespec now = Now();
    struct stat st;
    return fstat(fd, &st) == 0 ? Stamp(st, now) : FileStamp();
}

// Reads from the descriptor to its end into `out`; what was read before a failure counts, as with a
// short read.
void ReadToEnd(int fd, std::string &out)
{
    char buf[65536];
    while (true) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (r == 0)
            return;
        out.append(buf, static_cast<std::size_t>(r));
    }
}

// Reads the whole file with the stamp of what was read: unknown when the file changed during the read.
bool ReadStamped(const std::string &fsPath, std::string &out, FileStamp *stamp)
{
    Fd fd(::open(fsPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    FileStamp before = StampFd(fd.get());
    if (before.known && before.size > 0)
        out.reserve(static_cast<std::size_t>(before.size));
    ReadToEnd(fd.get(), out);
    if (stamp) {
        FileStamp after = StampFd(fd.get());
        *stamp = SameFile(before, after) ? before : FileStamp();
    }
    return true;
}

} // namespace

bool SameFile(const FileStamp &a, const FileStamp &b)
{
    return a.known && b.known && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           Ns(a.modified) == Ns(b.modified) && Ns(a.changed) == Ns(b.changed);
}

FileStamp StampOf(std::string_view path)
{
    timespec now = Now();
    struct stat st;
    return ::stat(FsName(path).c_str(), &st) == 0 ? Stamp(st, now) : FileStamp();
}

bool FileHolds(std::string_view path, std::string_view bytes, FileStamp &stamp)
{
    stamp = FileStamp();
    Fd fd(::open(FsName(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    FileStamp before = StampFd(fd.get());
    if (!before.known || before.size != static_cast<off_t>(bytes.size()))
        return false;
    // Compared piece by piece as read: no copy of the whole file is made.
    char buf[65536];
    std::size_t at = 0;
    while (true) {
        ssize_t r = ::read(fd.get(), buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            break;
        std::size_t n = static_cast<std::size_t>(r);
        if (n > bytes.size() - at || std::memcmp(buf, bytes.data() + at, n) != 0)
            return false;
        at += n;
    }
    if (at != bytes.size() || !SameFile(before, StampFd(fd.get())))
        return false;
    stamp = before;
    return true;
}

void RemoveStaleTemporaries(std::string_view path)
{
    std::string target = FsName(path);
    std::size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty())
        return;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    int dirFd = ::dirfd(dir);
    while (dirent *e = ::readdir(dir)) {
        if (!IsTemporaryOf(e->d_name, name))
            continue;
        Fd fd(::openat(dirFd, e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st;
        if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A save at work holds its temporary locked; a save that died holds nothing.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, e->d_name, 0);
    }
    ::closedir(dir);
}

bool ReadFileBytes(std::string_view path, std::string &out, FileStamp *stamp)
{
    out.clear();
    if (stamp)
        *stamp = FileStamp();
    RemoveStaleTemporaries(path);
    return ReadStamped(FsName(path), out, stamp);
}

namespace {

// The save itself; 0, or the errno of what failed. The temporary never outlives a failure.
int WriteAtomic(std::string_view path, const void *data, std::size_t length, bool makeFolders,
                FileStamp &stamp)
{
    if (makeFolders)
        MakeDirectories(path);
    RemoveStaleTemporaries(path);
    std::string target = FsName(path);
    std::string temp;
    int locked = -1;
    // Held until the temporary is renamed or removed, so that no cleaner takes it for a stale one. A
    // cleaner may come between its creation and the lock: a temporary it removed is made anew.
    for (int attempt = 0; attempt < 8 && locked < 0; ++attempt) {
        temp = target + kTempMark + "XXXXXX";
        Fd made(mkostemp(temp.data(), O_CLOEXEC)); // created with mode 0600
        if (made.get() < 0)
            return errno;
        struct stat st;
        if (::flock(made.get(), LOCK_EX) == 0 && fstat(made.get(), &st) == 0 && st.st_nlink > 0)
            locked = made.release();
    }
    if (locked < 0)
        return EAGAIN;
    Fd fd(locked);
    int error = 0;
    if (!WriteAll(fd.get(), static_cast<const char *>(data), length) || ::fsync(fd.get()) != 0)
        error = errno;
    // Renamed (or removed) while still locked: a cleaner takes an unlocked temporary for a dead save's.
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return error;
    }
    // Taken after the rename, which sets the file's change time.
    stamp = StampFd(fd.get());
    ::close(fd.release()); // the data reached the disk with the fsync
    // The rename itself reaches the disk with the folder.
    std::size_t slash = target.rfind('/');
    Fd dir(::open(slash == std::string::npos ? "." : target.substr(0, slash + 1).c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return 0;
}

} // namespace

int WriteFileAtomic(std::string_view path, const void *data, std::size_t length, bool makeFolders,
                    FileStamp *stamp)
{
    FileStamp written;
    if (stamp)
        *stamp = FileStamp();
    if (path.empty() || path.back() == '/')
        return -1;
    int error = WriteAtomic(path, data, length, makeFolders, written);
    if (error != 0) {
        NoteSaveFailure(path, error);
        return -1;
    }
    NoteSaveSuccess(path);
    if (stamp)
        *stamp = written;
    return 0;
}
