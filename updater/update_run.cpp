#include "updater/update_run.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "service/half_files.h"
#include "service/signature.h"

extern char **environ;

namespace {
std::string Resolved(const std::string &path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

std::string Folder(const std::string &path)
{
    return path.substr(0, path.rfind('/') + 1);
}

bool WriteAll(int fd, std::string_view data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void Reached(const UpdateOptions &options, UpdateStep step)
{
    if (options.reached)
        options.reached(step);
}

// The rename reaches the disk with the folder's entry: after a power cut the program is the old or the
// new file, not a missing one.
void SyncFolder(const std::string &folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Writes `data` beside `dst` with `mode` and renames it over `dst`; on any failure (a full disk, a
// folder it may not write) the half file is removed and `dst` is untouched.
bool ReplaceFile(const std::string &dst, const std::string &data, mode_t mode, const UpdateOptions &options,
                 std::string &why)
{
    std::string temp = Folder(dst) + ReplacementPrefix(dst.substr(dst.rfind('/') + 1)) + "XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        why = std::string("cannot create a file beside the program: ") + std::strerror(errno);
        return false;
    }
    Reached(options, UpdateStep::HalfFileCreated);
    const std::size_t half = data.size() / 2;
    bool ok = WriteAll(fd, std::string_view(data).substr(0, half));
    if (ok)
        Reached(options, UpdateStep::HalfFileHalfDone);
    ok = ok && WriteAll(fd, std::string_view(data).substr(half));
    if (ok)
        Reached(options, UpdateStep::HalfFileWritten);
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    int err = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok) {
        Reached(options, UpdateStep::HalfFileSynced);
        if (rename(temp.c_str(), dst.c_str()) == 0) {
            SyncFolder(Folder(dst));
            Reached(options, UpdateStep::Replaced);
            return true;
        }
        err = errno;
    }
    unlink(temp.c_str());
    why = std::string("cannot put the new version in place: ") + std::strerror(err != 0 ? err : EIO);
    return false;
}
// Starts `path` in a session of its own; 0 or the error number.
int StartProgram(std::string path)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char *argv[] = {path.data(), nullptr};
    pid_t child = 0;
    int err = posix_spawn(&child, path.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return err;
}
} // namespace

pid_t FindProcessOf(const std::string &path)
{
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    pid_t found = 0;
    pid_t self = getpid();
    while (dirent *entry = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self)
            continue;
        std::string link = std::string("/proc/") + entry->d_name + "/exe";
        char target[PATH_MAX];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        if (std::string(target, static_cast<std::size_t>(n)) == path) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    closedir(proc);
    return found;
}

int RunUpdate(const UpdateParams &params, const UpdateOptions &options, std::string &why)
{
    std::string data;
    if (!ReadWholeFile(params.src, data)) {
        why = "new version cannot be read: " + params.src;
        return -1;
    }
    int check = CheckSignedData(data, options.publicKeyPem);
    if (check != SIGNATURE_OK) {
        std::remove(params.src.c_str());
        why = std::string("new version refused (") + SignatureResultText(check) + "): " + params.src;
        return -2;
    }
    Reached(options, UpdateStep::Verified);
    std::string dst = Resolved(params.dst);
    struct stat st = {};
    if (stat(dst.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "program to replace not found: " + params.dst;
        return -3;
    }
    RemoveHalfFiles(Folder(dst), dst.substr(dst.rfind('/') + 1));

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.waitMs);
    while (FindProcessOf(dst) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            why = "the program did not end in time: " + params.dst;
            return -4;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Reached(options, UpdateStep::OldProgramEnded);

    // The bytes written are the bytes verified, whatever happens to the downloaded file meanwhile.
    if (!ReplaceFile(dst, data, st.st_mode & 07777, options, why)) {
        // The client has ended for this update (a program folder it may not write, say one installed by
        // the system's packages): the old program is started again rather than leaving the user without.
        if (int err = StartProgram(dst); err != 0)
            why += std::string("; the old program not started again: ") + std::strerror(err);
        else
            why += "; the old program started again";
        return -5;
    }
    std::remove(params.src.c_str());
    Reached(options, UpdateStep::SourceRemoved);

    if (int err = StartProgram(dst); err != 0) {
        why = std::string("new version in place but not started: ") + std::strerror(err);
        return -6;
    }
    return 0;
}
