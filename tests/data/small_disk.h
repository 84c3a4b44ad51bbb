// A small file system of the test's own: tmpfs on a fresh folder (mounting needs root, which the tests
// have; without it the test is skipped), filled up on demand, unmounted and removed on every path.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

#include "temp_folder.h"

class SmallDisk
{
  public:
    explicit SmallDisk(const char *size = "256k")
    {
        if (m_folder.empty())
            return;
        std::string options = std::string("size=") + size + ",mode=0700";
        m_mounted = ::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH); // also while a program still has a file open there
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool Mounted() const { return m_mounted; }
    // The mount point, ending in "/".
    std::string Folder() const { return m_folder + "/"; }

    // Takes every free byte with the file "fill" (true once the disk is full).
    bool Fill() const
    {
        int fd = ::open((m_folder + "/fill").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        bool full = WriteUntilFull(fd, 4096) && WriteUntilFull(fd, 1);
        ::close(fd);
        return full;
    }
    // Frees what Fill took.
    void Unfill() const { ::unlink((m_folder + "/fill").c_str()); }

  private:
    static bool WriteUntilFull(int fd, std::size_t size)
    {
        static const char block[4096] = {};
        while (true) {
            ssize_t w = ::write(fd, block, size);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return errno == ENOSPC;
        }
    }

    TempFolder m_mountPoint{"pl_small_disk."}; // removed after the unmount
    std::string m_folder = m_mountPoint.Path();
    bool m_mounted = false;
};
