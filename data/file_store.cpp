#include "data/file_store.h"

#include <cerrno>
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

} // namespace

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

bool ReadFileBytes(std::string_view path, std::string &out)
{
    out.clear();
    RemoveStaleTemporaries(path);
    Fd fd(::open(FsName(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    struct stat st;
    if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t r = ::read(fd.get(), buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break; // what was read so far counts, as with a short read
        }
        if (r == 0)
            break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return true;
}

namespace {

// The save itself; 0, or the errno of what failed. The temporary never outlives a failure.
int WriteAtomic(std::string_view path, const void *data, std::size_t length, bool makeFolders)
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

int WriteFileAtomic(std::string_view path, const void *data, std::size_t length, bool makeFolders)
{
    if (path.empty() || path.back() == '/')
        return -1;
    int error = WriteAtomic(path, data, length, makeFolders);
    if (error != 0) {
        NoteSaveFailure(path, error);
        return -1;
    }
    NoteSaveSuccess(path);
    return 0;
}
