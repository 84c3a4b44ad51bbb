#include "data/file_store.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/folders.h"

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

} // namespace

bool ReadFileBytes(std::string_view path, std::string &out)
{
    out.clear();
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

int WriteFileAtomic(std::string_view path, const void *data, std::size_t length)
{
    if (path.empty() || path.back() == '/')
        return -1;
    MakeDirectories(path);
    std::string target = FsName(path);
    std::string temp = target + ".XXXXXX";
    Fd fd(mkostemp(temp.data(), O_CLOEXEC)); // created with mode 0600
    if (fd.get() < 0)
        return -1;
    bool ok = WriteAll(fd.get(), static_cast<const char *>(data), length) && ::fsync(fd.get()) == 0;
    ok = (::close(fd.release()) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return -1;
    }
    // The rename itself reaches the disk with the folder.
    std::size_t slash = target.rfind('/');
    Fd dir(::open(slash == std::string::npos ? "." : target.substr(0, slash + 1).c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return 0;
}
